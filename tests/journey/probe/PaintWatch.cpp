/*
 * An application-wide event filter turns expose and paint events into two counters per native
 * window, which the readers look up through the widget's window handle.
 */
#include "journey/probe/PaintWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

PaintWatch::PaintWatch(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

int PaintWatch::paintsSinceExpose(const QWidget* window) const
{
    return counts_.value(window->windowHandle()).sinceExpose;
}

int PaintWatch::paints(const QWidget* window) const
{
    return counts_.value(window->windowHandle()).all;
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose) {
        // Connected once, at the first expose, so that a later window at the same address does not
        // inherit these counts.
        if (!counts_.contains(watched))
            connect(watched, &QObject::destroyed, this, [this, watched] { counts_.remove(watched); });
        counts_[watched].sinceExpose = 0;
    } else if (event->type() == QEvent::Paint && watched->isWidgetType()) {
        const QWindow* handle = static_cast<QWidget*>(watched)->window()->windowHandle();
        // Only an expose makes an entry, so earlier paints go uncounted.
        if (auto it = counts_.find(handle); it != counts_.end()) {
            ++it->sinceExpose;
            ++it->all;
        }
    }
    return false;
}
