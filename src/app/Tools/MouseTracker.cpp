/*
 * Tells one observer whether the pointer is over a widget. The tracker is a child of that widget
 * and filters its events; enter and leave are reported directly, while showing or resizing
 * compares the pointer's position with the widget's area. It never consumes an event.
 */
#include "app/Tools/MouseTracker.h"

#include <QCursor>
#include <QEvent>
#include <QWidget>

MouseTracker::MouseTracker(QWidget* host)
    : QObject(host)
{
    host->installEventFilter(this);
    // An already visible host sends no show event, so the state is taken now; with no observer
    // yet, it is only recorded.
    if (host->isVisible())
        installTrackingArea();
}

QWidget* MouseTracker::host() const
{
    return static_cast<QWidget*>(parent());
}

void MouseTracker::track(MouseTrackOption option, Observer observer)
{
    option_ = option;
    observer_ = std::move(observer);
}

void MouseTracker::report(MouseMoveEvent event)
{
    event_ = event;
    if (observer_) {
        // Calls a copy, because the observer may call track() and replace the stored one while it
        // runs.
        auto observer = observer_;
        observer(event);
    }
}

void MouseTracker::installTrackingArea()
{
    QWidget* view = host();
    if (!view->isVisible())
        return; // not in a window: no report
    // The area can appear or change under a resting pointer, so the position is asked for here.
    const QPoint at = view->mapFromGlobal(QCursor::pos());
    report(view->rect().contains(at) ? MouseMoveEvent::entered : MouseMoveEvent::exited);
}

bool MouseTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parent())
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        report(MouseMoveEvent::entered);
        break;
    case QEvent::Leave:
        report(MouseMoveEvent::exited);
        break;
    case QEvent::Show:
    case QEvent::Resize:
        installTrackingArea();
        break;
    case QEvent::MouseButtonPress:
        if (option_.contains(MouseTrackOption::exitOnMouseDown())) {
            // The press is handled first; the hover ends on the next turn, after it.
            QMetaObject::invokeMethod(this, [this] { report(MouseMoveEvent::exited); }, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return false;
}

MouseTracker* mouseTracker(QWidget* view)
{
    // One tracker serves each widget, so a second onHover() on it replaces the earlier handler and
    // option.
    if (auto* existing = view->findChild<MouseTracker*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MouseTracker(view);
}

void onHover(QWidget* view, MouseTrackOption option, std::function<void(bool)> handler)
{
    mouseTracker(view)->track(option, [handler = std::move(handler)](MouseMoveEvent e) {
        if (handler)
            handler(e == MouseMoveEvent::entered);
    });
}
