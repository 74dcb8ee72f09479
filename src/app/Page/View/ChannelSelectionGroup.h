#pragma once

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class ChannelButtonView;

// Keeps a row of line cards in single selection: a tap gives the tapped card the selected look,
// every other card the unselected one, and reports the card by title and by position.
//
// Main thread only. Made by the line chooser behind a shared_ptr (each card's tap holds the group
// weakly, so a tap after the group is gone does nothing); the cards belong to the chooser's view.
class ChannelSelectionGroup : public std::enable_shared_from_this<ChannelSelectionGroup> {
public:
    explicit ChannelSelectionGroup(std::optional<int> initiallySelectedIndex = std::nullopt);

    std::function<void(const QString& title)> seletRowTapAction;
    std::function<void(int index)> seletIndexTapAction;
    std::optional<int> initiallySelectedIndex;

    // Takes over `cards`: marks the initial card selected (others keep their look) and wires every
    // card's tap to `select`.
    void setup(const QList<ChannelButtonView*>& cards);
    void select(ChannelButtonView* card);
    // Removes every card from its parent view and forgets them.
    void removeAll();

    QList<ChannelButtonView*> views() const;

private:
    QList<QPointer<ChannelButtonView>> views_;
};
