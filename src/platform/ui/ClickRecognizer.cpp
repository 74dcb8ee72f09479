#include "platform/ui/ClickRecognizer.h"

#include <QMouseEvent>
#include <QWidget>

namespace qm {

ClickRecognizer::ClickRecognizer(QWidget* view, std::function<void()> action)
    : QObject(view), action_(std::move(action))
{
    view->installEventFilter(this);
}

ClickRecognizer* ClickRecognizer::attach(QWidget* view, std::function<void()> action)
{
    return new ClickRecognizer(view, std::move(action));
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
        pressed_ = false;
        if (view()->rect().contains(mouse->position().toPoint()) && action_) {
            // The action may destroy the view and with it this recogniser: copy it first.
            auto action = action_;
            action();
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace qm
