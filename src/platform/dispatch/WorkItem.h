#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace qm {

// A unit of work that may be cancelled before it runs. Cancelling after it started has no effect
// on the running call, but `isCancelled` lets long work notice.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> fn);

    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Runs the work unless it was cancelled. Runs at most once.
    void perform();

private:
    std::function<void()> fn_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> performed_{false};
};

using WorkItemPtr = std::shared_ptr<WorkItem>;

} // namespace qm
