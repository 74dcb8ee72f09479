/*
 * Drives Qt's event loop from a test, either until a condition or deadline or for one pass.
 */
#include "fakes/backend/EventPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace qm {

bool EventPump::until(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // Without this timer's events, the wait below could block past the deadline when nothing else
    // is due.
    tick.setInterval(2);
    tick.start();
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void EventPump::flush()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace qm
