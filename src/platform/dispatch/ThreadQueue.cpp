/*
 * Workers share one heap of timed entries under a single mutex; immediate work is simply an entry
 * due now. enqueue adds an entry, may start a worker, and wakes one. Each worker sleeps until the
 * earliest entry is due, takes it out and performs it with the mutex released. The destructor sets
 * the stop flag and wakes the workers, which leave once nothing due remains.
 */
#include "platform/dispatch/ThreadQueue.h"

#include <algorithm>
#include <pthread.h>

namespace qm {

namespace {
// Standard heaps keep the greatest element in front, so the order is reversed: of due times 5 and
// 3, 3 comes out first, and equal times go by the lower seq.
bool later(const auto& a, const auto& b)
{
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}
} // namespace

ThreadQueue::ThreadQueue(std::string name, int threads) : name_(std::move(name)), maxWorkers_(std::max(1, threads))
{
    workers_.reserve(static_cast<size_t>(maxWorkers_));
    // The new worker blocks on this mutex first, so it touches the queue only after its thread is
    // stored in workers_.
    std::lock_guard lock(mutex_);
    startWorker();
}

ThreadQueue::~ThreadQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true; // no worker starts from here on, so `workers_` stays as it is
    }
    cv_.notify_all();
    for (auto& t : workers_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // destroyed from its own work: cannot join itself
        else
            t.join();
    }
}

void ThreadQueue::async(std::function<void()> fn)
{
    enqueue(Clock::now(), std::make_shared<WorkItem>(std::move(fn)));
}

WorkItemPtr ThreadQueue::after(double seconds, std::function<void()> fn)
{
    auto item = std::make_shared<WorkItem>(std::move(fn));
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    enqueue(Clock::now() + delay, item);
    return item;
}

// Entries not yet due count as waiting work too: two timers and one idle worker start a second
// worker if the limit allows.
void ThreadQueue::enqueue(Clock::time_point due, WorkItemPtr item)
{
    {
        std::lock_guard lock(mutex_);
        heap_.push_back({due, seq_++, std::move(item)});
        std::push_heap(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
        // More waiting work than idle workers: one more worker, while the queue may have one.
        if (!stopping_ && heap_.size() > static_cast<size_t>(idle_) && workers_.size() < static_cast<size_t>(maxWorkers_))
            startWorker();
    }
    cv_.notify_one();
}

void ThreadQueue::startWorker()
{
    workers_.emplace_back([this] { work(); });
    // Linux takes at most 15 bytes and a terminator for a thread name and refuses a longer one.
    pthread_setname_np(workers_.back().native_handle(), name_.substr(0, 15).c_str());
}

bool ThreadQueue::isCurrent() const
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    return std::any_of(workers_.begin(), workers_.end(), [me](const std::thread& t) { return t.get_id() == me; });
}

void ThreadQueue::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (heap_.empty()) {
            if (stopping_)
                return;
            ++idle_;
            // Needs no predicate: after any wake-up, even a spurious one, the loop checks the heap
            // and the stop flag again.
            cv_.wait(lock);
            --idle_;
            continue;
        }
        const auto due = heap_.front().due;
        if (due > Clock::now()) {
            if (stopping_)
                return; // delayed work that is not due yet is dropped at shutdown
            ++idle_;
            // An entry due sooner may arrive meanwhile, so the front is read afresh after waking.
            cv_.wait_until(lock, due);
            --idle_;
            continue;
        }
        std::pop_heap(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
        auto item = std::move(heap_.back().item);
        heap_.pop_back();
        lock.unlock();
        item->perform();
        // A cancelled item still holds its captures, whose destructors might call into this queue,
        // so it is released before relocking.
        item.reset();
        lock.lock();
    }
}

} // namespace qm
