/*
 * Counts running transfers and keeps the waiting ones in arrival order, serving them from the
 * back.
 */
#include "app/Engine/StreamGate.h"

#include <algorithm>

StreamGate& StreamGate::shared()
{
    static StreamGate gate;
    return gate;
}

bool StreamGate::enter(Ticket& ticket, std::function<void()> startLater)
{
    std::lock_guard lock(mutex_);
    // Set before the entry is queued, as another thread may start it before `enter` returns.
    ticket = nextTicket_++;
    if (running_ < limit && waiting_.empty()) {
        ++running_;
        return true;
    }
    waiting_.push_back({ticket, std::move(startLater)});
    return false;
}

bool StreamGate::withdraw(Ticket ticket)
{
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [ticket](const Waiting& w) { return w.ticket == ticket; });
    if (found == waiting_.end())
        return false;
    waiting_.erase(found);
    return true;
}

// With 4 and 5 waiting, the first call starts 5 and the next 4; only with none waiting does the
// count drop.
void StreamGate::leave()
{
    std::function<void()> start;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        // The place passes straight to the newest entry: `running_` stays.
        start = std::move(waiting_.back().start);
        waiting_.pop_back();
    }
    start();
}
