#pragma once

#include "platform/dispatch/Executor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qm {

// Counts outstanding work; `notify` runs its block on an executor once the count falls to zero.
class DispatchGroup {
public:
    void enter();
    void leave();
    // Runs `fn` on `executor` when nothing is outstanding (at once, queued, when that is already so).
    void notify(Executor& executor, std::function<void()> fn);
    // Waits until nothing is outstanding; false when the time ran out first.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    std::vector<std::pair<Executor*, std::function<void()>>> waiters_;
};

} // namespace qm
