#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/dispatch/Executor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::ca {

namespace {

using Clock = std::chrono::steady_clock;

// Counts work that is queued or running, so that a plug-in can be unloaded once its work is done.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable idle;
    long count = 0;

    void add()
    {
        std::lock_guard lock(mutex);
        ++count;
    }
    void done()
    {
        std::lock_guard lock(mutex);
        if (--count == 0)
            idle.notify_all();
    }
};

Outstanding& outstanding()
{
    static auto* o = new Outstanding;
    return *o;
}

// The built-in queue: one worker, started on first use, that runs work in order of its due time.
// It lives as long as the process, so that work queued during exit still has somewhere to go.
class BuiltInQueue {
public:
    void post(Clock::time_point due, std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                std::thread([this] { work(); }).detach();
                started_ = true;
            }
            items_.push_back({due, seq_++, std::move(fn)});
        }
        cv_.notify_one();
    }

private:
    struct Item {
        Clock::time_point due;
        unsigned long seq;
        std::function<void()> fn;
    };

    [[noreturn]] void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (items_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto next = items_.begin();
            for (auto it = items_.begin(); it != items_.end(); ++it) {
                if (it->due < next->due || (it->due == next->due && it->seq < next->seq))
                    next = it;
            }
            if (next->due > Clock::now()) {
                const auto due = next->due; // the vector may grow while we wait
                cv_.wait_until(lock, due);
                continue;
            }
            auto fn = std::move(next->fn);
            items_.erase(next);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Item> items_;
    unsigned long seq_ = 0;
    bool started_ = false;
};

BuiltInQueue& builtIn()
{
    static auto* q = new BuiltInQueue;
    return *q;
}

std::atomic<qm::Executor*> gExecutor{nullptr};

// The work counts as outstanding until the executor has run it or dropped it (a cancelled or
// abandoned item is destroyed without running; either way it no longer calls plug-in code).
struct Token {
    Token() { outstanding().add(); }
    ~Token() { outstanding().done(); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
};

std::function<void()> counted(std::function<void()> fn)
{
    auto token = std::make_shared<Token>();
    return [fn = std::move(fn), token]() mutable {
        fn();
        fn = nullptr;
        token.reset();
    };
}

} // namespace

void dispatchAsync(std::function<void()> fn)
{
    dispatchAfter(0, std::move(fn));
}

void dispatchAfter(double seconds, std::function<void()> fn)
{
    auto work = counted(std::move(fn));
    if (qm::Executor* e = gExecutor.load(std::memory_order_acquire)) {
        if (seconds <= 0)
            e->async(std::move(work));
        else
            e->after(seconds, std::move(work));
        return;
    }
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    builtIn().post(Clock::now() + delay, std::move(work));
}

void setGlobalQueue(qm::Executor* executor)
{
    gExecutor.store(executor, std::memory_order_release);
}

bool drainGlobalQueue(double timeoutSeconds)
{
    auto& o = outstanding();
    std::unique_lock lock(o.mutex);
    return o.idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return o.count == 0; });
}

} // namespace qm::ca
