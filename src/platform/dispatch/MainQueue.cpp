/*
 * Posts work to Qt's event loop on the application object's thread, whichever thread calls.
 * Delayed work is wrapped in an item that a timer performs, so a cancelled item lets its timer
 * fire without effect. Without an application object the work is dropped, though after still
 * returns an item.
 */
#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace qm {

MainQueue& MainQueue::shared()
{
    static MainQueue queue;
    return queue;
}

bool MainQueue::isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainQueue::async(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return; // no event loop: nothing could ever run it
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

WorkItemPtr MainQueue::after(double seconds, std::function<void()> fn)
{
    auto item = std::make_shared<WorkItem>(std::move(fn));
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
    auto schedule = [item, ms] {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [item] { item->perform(); });
    };
    // Off the main thread a queued call starts the timer, so the delay counts from when that call
    // runs.
    if (isMainThread())
        schedule();
    else
        async(schedule);
    return item;
}

} // namespace qm
