#pragma once

#include "platform/dispatch/Executor.h"

#include <functional>
#include <memory>

class QObject;

namespace qm {

// Calls that run on an executor some time from now on behalf of a target object, with one
// operation that cancels every pending call of that target (the toasts and tips use it to drop an
// earlier hide). A call whose target has been destroyed does not run. The executor is the main
// queue in the application and a manual executor in tests. Main thread only. Destroying the
// object cancels every pending call.
class DelayedCalls {
public:
    explicit DelayedCalls(Executor& executor);
    ~DelayedCalls();
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    // The application's delayed calls on the main queue.
    static DelayedCalls& shared();

    Executor& executor() const { return executor_; }

    // Runs `fn` `seconds` from now (at the next turn for 0 or less) unless cancelled or `target`
    // is gone by then.
    void perform(QObject* target, double seconds, std::function<void()> fn);
    // Cancels every pending call of `target`.
    void cancelAll(QObject* target);
    // Pending calls of `target`.
    int pendingCount(QObject* target) const;

private:
    struct State;
    Executor& executor_;
    std::shared_ptr<State> state_;
};

} // namespace qm
