#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class CustomButtonView;

// Ties a row of option cards together: after any click exactly one card is chosen, and the
// chosen card's title is reported through `seletRowTapAction`. The initial card is marked
// without a report.
//
// Main thread only. A plain object kept by the page that made it; each card reaches it only
// through a QPointer, so a click after the group is gone does nothing.
class ExclusiveSelectionGroup : public QObject {
    Q_OBJECT
public:
    explicit ExclusiveSelectionGroup(std::optional<int> initiallySelectedIndex, QObject* parent = nullptr);

    std::function<void(const QString& title)> seletRowTapAction;
    const QList<CustomButtonView*>& views() const { return views_; }
    std::optional<int> initiallySelectedIndex() const { return initiallySelectedIndex_; }

    // Takes over the cards, marks the initial one (an index outside the list marks none) and
    // wires every card's click.
    void setup(const QList<CustomButtonView*>& views);
    // Makes `card` the chosen one and reports it.
    void select(CustomButtonView* card);

private:
    QList<CustomButtonView*> views_;
    std::optional<int> initiallySelectedIndex_;
};
