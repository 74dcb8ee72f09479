#pragma once

#include "platform/dispatch/Executor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

// A queue served by its own worker threads, with delayed work. One worker makes it serial
// (`SerialQueue`); several make the global queue. The first worker starts with the queue, the
// others as work arrives that no idle worker can take, up to the queue's number: the global
// queue is first used while the first window waits, and starting all its workers at once took
// milliseconds of that wait. Destruction runs what is already due, then joins the workers;
// delayed work that is not yet due is dropped.
class ThreadQueue : public Executor {
public:
    ThreadQueue(std::string name, int threads);
    ~ThreadQueue() override;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void async(std::function<void()> fn) override;
    WorkItemPtr after(double seconds, std::function<void()> fn) override;

    // True on one of this queue's own workers.
    bool isCurrent() const;
    const std::string& name() const { return name_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::uint64_t seq;
        WorkItemPtr item;
    };
    void enqueue(Clock::time_point due, WorkItemPtr item);
    void work();
    void startWorker(); // with `mutex_` held

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Entry> heap_;
    std::uint64_t seq_ = 0;
    bool stopping_ = false;
    const int maxWorkers_;
    int idle_ = 0; // workers waiting, for work or for delayed work to come due
    std::vector<std::thread> workers_;
};

} // namespace qm
