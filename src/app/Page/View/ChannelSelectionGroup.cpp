/*
 * Wires a row of line cards so that a tap on one runs `select`, which clears the look of each live
 * card, marks the tapped one and then reports it. Cards are held through QPointer, so one deleted
 * elsewhere drops out of `views()` instead of dangling.
 */
#include "app/Page/View/ChannelSelectionGroup.h"

#include "app/Page/View/ChannelButtonView.h"

ChannelSelectionGroup::ChannelSelectionGroup(std::optional<int> initiallySelectedIndex)
    : initiallySelectedIndex(initiallySelectedIndex)
{
}

QList<ChannelButtonView*> ChannelSelectionGroup::views() const
{
    QList<ChannelButtonView*> out;
    for (const auto& v : views_) {
        if (v)
            out << v.data();
    }
    return out;
}

void ChannelSelectionGroup::setup(const QList<ChannelButtonView*>& cards)
{
    views_.clear();
    for (ChannelButtonView* card : cards)
        views_ << QPointer<ChannelButtonView>(card);
    if (initiallySelectedIndex && *initiallySelectedIndex >= 0 && *initiallySelectedIndex < cards.size())
        cards.at(*initiallySelectedIndex)->setSelectedLook(true);
    // The group must already be owned by a shared_ptr here; otherwise this pointer is empty and
    // the taps do nothing.
    const std::weak_ptr<ChannelSelectionGroup> weak = weak_from_this();
    for (ChannelButtonView* card : cards) {
        QPointer<ChannelButtonView> guarded(card);
        card->onTapAction = [weak, guarded] {
            if (auto group = weak.lock(); group && guarded)
                group->select(guarded.data());
        };
    }
}

void ChannelSelectionGroup::select(ChannelButtonView* card)
{
    const QList<ChannelButtonView*> cards = views();
    for (ChannelButtonView* c : cards)
        c->setSelectedLook(false);
    card->setSelectedLook(true);
    if (seletRowTapAction)
        seletRowTapAction(card->title);
    if (seletIndexTapAction) {
        // The position counts live cards only: if the first of three has been deleted, tapping the
        // last reports 1.
        int index = 0;
        for (int i = 0; i < cards.size(); ++i) {
            if (cards.at(i)->isSelected) {
                index = i;
                break;
            }
        }
        seletIndexTapAction(index);
    }
}

void ChannelSelectionGroup::removeAll()
{
    for (const auto& v : views_) {
        if (v) {
            v->hide();
            v->setParent(nullptr);
            // Deletion is deferred so that a removal started from a card's own tap does not
            // destroy the card while its handler still runs.
            v->deleteLater();
        }
    }
    views_.clear();
}
