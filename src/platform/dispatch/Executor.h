#pragma once

#include "platform/dispatch/WorkItem.h"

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
};

} // namespace qm
