/*
 * Routes each card's click to `select`, which resets the whole row, marks one card and reports its
 * title. Cards are kept as plain pointers, so they must stay alive as long as the group may still
 * select.
 */
#include "app/Page/View/ExclusiveSelectionGroup.h"

#include "app/Page/View/CustomButtonView.h"

ExclusiveSelectionGroup::ExclusiveSelectionGroup(std::optional<int> initiallySelectedIndex, QObject* parent)
    : QObject(parent)
    , initiallySelectedIndex_(initiallySelectedIndex)
{
}

void ExclusiveSelectionGroup::setup(const QList<CustomButtonView*>& views)
{
    views_ = views;
    if (initiallySelectedIndex_ && *initiallySelectedIndex_ >= 0 && *initiallySelectedIndex_ < views_.size())
        views_.at(*initiallySelectedIndex_)->setSelectedLook(true);
    QPointer<ExclusiveSelectionGroup> self(this);
    for (CustomButtonView* card : views_) {
        card->onTapAction = [self, card] {
            if (self)
                self->select(card);
        };
    }
}

void ExclusiveSelectionGroup::select(CustomButtonView* card)
{
    // Clearing all first needs no record of the previous choice; clicking the chosen card again
    // reports it again.
    for (CustomButtonView* view : views_)
        view->setSelectedLook(false);
    card->setSelectedLook(true);
    if (seletRowTapAction)
        seletRowTapAction(card->title);
}
