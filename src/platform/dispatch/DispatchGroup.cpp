/*
 * A count under a mutex ties the group together: enter raises it, leave lowers it, and the leave
 * that brings it to zero passes the stored notify blocks to their executors and wakes blocked
 * waiters. An enter must come before its leave, and before the notify or wait meant to cover it.
 */
#include "platform/dispatch/DispatchGroup.h"

#include <cassert>

namespace qm {

void DispatchGroup::enter()
{
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave()
{
    std::vector<std::pair<Executor*, std::function<void()>>> ready;
    {
        std::lock_guard lock(mutex_);
        assert(count_ > 0 && "leave without enter");
        if (count_ > 0)
            --count_;
        if (count_ == 0)
            ready.swap(waiters_);
        // Under the lock: a waiter may destroy the group as soon as its wait returns.
        cv_.notify_all();
    }
    // Posted from a local list after unlocking, so an executor that calls back into the group
    // cannot deadlock and no member is touched any more.
    for (auto& [executor, fn] : ready)
        executor->async(std::move(fn));
}

void DispatchGroup::notify(Executor& executor, std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            waiters_.emplace_back(&executor, std::move(fn));
            return;
        }
    }
    executor.async(std::move(fn));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return count_ == 0; });
}

} // namespace qm
