#include "platform/dispatch/ThreadQueue.h"

#include <algorithm>
#include <pthread.h>

namespace qm {

namespace {
bool later(const auto& a, const auto& b)
{
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}
} // namespace

ThreadQueue::ThreadQueue(std::string name, int threads) : name_(std::move(name))
{
    const int n = std::max(1, threads);
    for (int i = 0; i < n; ++i) {
        workers_.emplace_back([this] { work(); });
        pthread_setname_np(workers_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

ThreadQueue::~ThreadQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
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

void ThreadQueue::enqueue(Clock::time_point due, WorkItemPtr item)
{
    {
        std::lock_guard lock(mutex_);
        heap_.push_back({due, seq_++, std::move(item)});
        std::push_heap(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
    }
    cv_.notify_one();
}

bool ThreadQueue::isCurrent() const
{
    const auto me = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(), [me](const std::thread& t) { return t.get_id() == me; });
}

void ThreadQueue::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (heap_.empty()) {
            if (stopping_)
                return;
            cv_.wait(lock);
            continue;
        }
        const auto due = heap_.front().due;
        if (due > Clock::now()) {
            if (stopping_)
                return; // delayed work that is not due yet is dropped at shutdown
            cv_.wait_until(lock, due);
            continue;
        }
        std::pop_heap(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
        auto item = std::move(heap_.back().item);
        heap_.pop_back();
        lock.unlock();
        item->perform();
        item.reset();
        lock.lock();
    }
}

} // namespace qm
