/*
 * Turns a widget's mouse events into clicks through an event filter. `attach` reuses the
 * recogniser already parented to the widget or makes one, whose constructor installs the filter.
 * From then on `eventFilter` carries `pressed_` from the press to the release, and a release with
 * no press before it is passed on.
 */
#include "platform/ui/ClickRecognizer.h"

#include <QMouseEvent>
#include <QWidget>

namespace qm {

ClickRecognizer::ClickRecognizer(QWidget* view, std::function<void()> action)
    : QObject(view)
{
    addAction(std::move(action));
    view->installEventFilter(this);
}

ClickRecognizer* ClickRecognizer::attach(QWidget* view, std::function<void()> action)
{
    if (auto* existing = view->findChild<ClickRecognizer*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->addAction(std::move(action));
        return existing;
    }
    return new ClickRecognizer(view, std::move(action));
}

void ClickRecognizer::addAction(std::function<void()> action)
{
    if (action)
        actions_.push_back(std::move(action));
}

QWidget* ClickRecognizer::view() const
{
    return static_cast<QWidget*>(parent());
}

bool ClickRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parent() || !enabled_)
        return false;
    switch (event->type()) {
    // Qt reports the second press of a quick pair as a double click; taking it as a press lets two
    // fast clicks run the actions twice.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        pressed_ = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_)
            return false;
        // Cleared before the actions run, since no member may be touched after them.
        pressed_ = false;
        // In a view 80 wide, a release at x 79 counts and one at x 80 does not.
        if (view()->rect().contains(mouse->position().toPoint())) {
            // An action may destroy the view and with it this recogniser: run from a copy.
            const auto actions = actions_;
            for (const auto& action : actions)
                action();
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace qm
