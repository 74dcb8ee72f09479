/*
 * Keeps items in an unsorted list and runs them on the thread that calls runPending or advance,
 * earliest first, while virtual time steps to each item's due time. Items are performed with the
 * mutex released, so they may queue more work or read the clock.
 */
#include "platform/dispatch/ManualExecutor.h"

#include <algorithm>

namespace qm {

void ManualExecutor::async(std::function<void()> fn)
{
    after(0, std::move(fn));
}

WorkItemPtr ManualExecutor::after(double seconds, std::function<void()> fn)
{
    auto item = std::make_shared<WorkItem>(std::move(fn));
    std::lock_guard lock(mutex_);
    entries_.push_back({now_ + std::max(0.0, seconds), seq_++, item});
    return item;
}

bool ManualExecutor::popDue(double limit, Entry& out)
{
    std::lock_guard lock(mutex_);
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The tolerance absorbs rounding: an item due at 0.1 + 0.2 still counts as due at 0.3.
        if (it->due > limit + 1e-9)
            continue;
        if (best == entries_.end() || it->due < best->due || (it->due == best->due && it->seq < best->seq))
            best = it;
    }
    if (best == entries_.end())
        return false;
    out = *best;
    entries_.erase(best);
    // Delays queued by this item count from its own time: in advance(5) from 0, an item at 2 that
    // calls after(3) has its follow-up run at 5, in the same call.
    if (out.due > now_)
        now_ = out.due;
    return true;
}

int ManualExecutor::runPending()
{
    int ran = 0;
    Entry e;
    while (popDue(now(), e)) {
        // A cancelled item is removed as well, but not counted.
        if (!e.item->isCancelled())
            ++ran;
        e.item->perform();
    }
    return ran;
}

void ManualExecutor::advance(double seconds)
{
    const double target = now() + seconds;
    Entry e;
    while (popDue(target, e))
        e.item->perform();
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
}

double ManualExecutor::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualExecutor::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace qm
