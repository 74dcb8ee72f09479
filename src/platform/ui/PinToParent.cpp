/*
 * Makes an overlay follow its holder's size through an event filter on the holder. The filter
 * object is a child of the overlay, so it is deleted with it, and pin() can find an existing one
 * there instead of adding a second.
 */
#include "platform/ui/PinToParent.h"

#include <QEvent>
#include <QWidget>

namespace qm {

PinToParent::PinToParent(QWidget* overlay, QWidget* holder)
    : QObject(overlay)
    , overlay_(overlay)
    , holder_(holder)
{
    holder->installEventFilter(this);
}

void PinToParent::pin(QWidget* overlay, QWidget* holder)
{
    if (!overlay || !holder)
        return;
    for (QObject* child : overlay->children()) {
        // The class has no Q_OBJECT macro, so qobject_cast cannot be used here.
        auto* earlier = dynamic_cast<PinToParent*>(child);
        if (earlier && earlier->holder_ == holder) {
            overlay->setGeometry(holder->rect());
            return;
        }
    }
    new PinToParent(overlay, holder);
    overlay->setGeometry(holder->rect());
}

bool PinToParent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == holder_ && event->type() == QEvent::Resize && overlay_->parentWidget() == holder_)
        overlay_->setGeometry(holder_->rect());
    return false;
}

} // namespace qm
