#pragma once

#include "platform/dispatch/WorkItem.h"

#include <chrono>
#include <functional>

namespace qm {

// Where work runs: the main queue, a serial queue, the global queue, or a manual executor in tests.
class Executor {
public:
    virtual ~Executor() = default;

    // Queues `fn` to run as soon as possible, after everything queued before it.
    virtual void async(std::function<void()> fn) = 0;

    // Queues `fn` to run `seconds` from now; the returned item cancels it.
    virtual WorkItemPtr after(double seconds, std::function<void()> fn) = 0;

    // The executor's clock, in seconds from an arbitrary origin: what `after` counts its delays
    // on. Work that must keep to a schedule measures how late it runs against this clock.
    virtual double now() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace qm
