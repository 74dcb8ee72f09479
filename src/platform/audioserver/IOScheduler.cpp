#include "platform/audioserver/IOScheduler.h"

#include "platform/audioserver/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>

namespace qm {

namespace {
// What producers of input signal to a waiting IO thread: a count of deliveries, and a wake-up only
// while some thread waits, so that a delivery nobody waits for costs two atomic operations.
struct InputSignal {
    std::atomic<std::uint64_t> deliveries{0};
    std::atomic<int> waiters{0};
    std::mutex mutex;
    std::condition_variable cv;
};
InputSignal& inputSignal()
{
    static InputSignal s;
    return s;
}
} // namespace

IOScheduler::IOScheduler(Mode mode, Clock clock) : mode_(mode), clock_(std::move(clock)) {}

IOScheduler::~IOScheduler()
{
    std::vector<std::shared_ptr<Runner>> all;
    {
        std::lock_guard lock(mutex_);
        all = runners_;
    }
    for (auto& r : all)
        remove(r->participant);
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        ++generation_;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void IOScheduler::changed()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    wake_.notify_all();
}

void IOScheduler::inputArrived()
{
    InputSignal& s = inputSignal();
    s.deliveries.fetch_add(1, std::memory_order_acq_rel);
    if (s.waiters.load(std::memory_order_acquire) > 0) {
        std::lock_guard lock(s.mutex);
        s.cv.notify_all();
    }
}

std::shared_ptr<IOScheduler::Runner> IOScheduler::find(Participant* p) const
{
    std::lock_guard lock(mutex_);
    for (const auto& r : runners_)
        if (r->participant == p)
            return r;
    return nullptr;
}

void IOScheduler::add(Participant* p)
{
    if (!p || find(p))
        return;
    auto r = std::make_shared<Runner>();
    r->participant = p;
    {
        std::lock_guard lock(mutex_);
        runners_.push_back(r);
        ++generation_;
        if (mode_ == Mode::Threads && !thread_.joinable())
            thread_ = std::thread([this] { threadMain(); });
    }
    wake_.notify_all();
}

void IOScheduler::remove(Participant* p)
{
    std::shared_ptr<Runner> r;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(runners_.begin(), runners_.end(), [p](const auto& x) { return x->participant == p; });
        if (it == runners_.end())
            return;
        r = *it;
        runners_.erase(it);
    }
    {
        std::unique_lock lock(r->mutex);
        r->stopping = true;
        r->cv.notify_all();
        r->cv.wait(lock, [&] { return !r->inCycle; });
    }
    changed();
}

void IOScheduler::suspend(Participant* p)
{
    auto r = find(p);
    if (!r)
        return;
    {
        std::unique_lock lock(r->mutex);
        ++r->suspended;
        r->cv.notify_all();
        r->cv.wait(lock, [&] { return !r->inCycle; });
    }
    changed();
}

void IOScheduler::resume(Participant* p)
{
    auto r = find(p);
    if (!r)
        return;
    {
        std::lock_guard lock(r->mutex);
        if (r->suspended > 0)
            --r->suspended;
        r->cv.notify_all();
    }
    changed();
}

std::uint64_t IOScheduler::cyclesRun(Participant* p) const
{
    auto r = find(p);
    if (!r)
        return 0;
    std::lock_guard lock(r->mutex);
    return r->cycles;
}

bool IOScheduler::runOne(Runner& r)
{
    {
        std::lock_guard lock(r.mutex);
        if (r.stopping || r.suspended)
            return false;
        r.inCycle = true;
    }
    r.participant->runCycle();
    std::lock_guard lock(r.mutex);
    r.inCycle = false;
    ++r.cycles;
    r.cv.notify_all();
    return true;
}

void IOScheduler::waitForInput(std::uint64_t seen, std::uint64_t deadline)
{
    InputSignal& s = inputSignal();
    const std::uint64_t now = clock_.now();
    if (deadline <= now)
        return;
    const auto nanos = static_cast<std::int64_t>(clock_.ticksToNanos(static_cast<double>(deadline - now))) + 1;
    std::unique_lock lock(s.mutex);
    s.cv.wait_for(lock, std::chrono::nanoseconds(nanos),
                  [&] { return s.deliveries.load(std::memory_order_acquire) != seen; });
}

bool IOScheduler::enter(Runner& r)
{
    std::lock_guard lock(r.mutex);
    if (r.stopping || r.suspended)
        return false;
    r.inCycle = true;
    return true;
}

void IOScheduler::leave(Runner& r, bool ranCycle)
{
    std::lock_guard lock(r.mutex);
    r.inCycle = false;
    if (ranCycle)
        ++r.cycles;
    r.cv.notify_all();
}

void IOScheduler::threadMain()
{
    pthread_setname_np(pthread_self(), "qm.audio.io");
    ThreadPriority::raise(ThreadPriority::Level::IOCycle);
    const double ticksPerSecond = 1e18 / clock_.ticksToNanos(1e9);
    const auto maxWaitTicks = static_cast<std::uint64_t>(kMaxInputWait * ticksPerSecond);
    InputSignal& signal = inputSignal();
    // The participant whose input the thread waits for, and since when.
    Participant* waitingFor = nullptr;
    std::uint64_t waitingSince = 0;

    for (;;) {
        std::vector<std::shared_ptr<Runner>> all;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            all = runners_;
            generation = generation_;
        }
        // Every call into a participant is made with it marked busy, so that its removal waits.
        std::shared_ptr<Runner> next;
        std::uint64_t due = 0;
        for (const auto& r : all) {
            if (!enter(*r))
                continue;
            const std::uint64_t d = r->participant->nextCycleHostTime();
            leave(*r, false);
            if (!next || d < due) {
                next = r;
                due = d;
            }
        }
        const std::uint64_t now = clock_.now();
        if (!next || due > now) {
            std::unique_lock lock(mutex_);
            const auto changedMeanwhile = [&] { return quit_ || generation_ != generation; };
            if (!next) {
                wake_.wait(lock, changedMeanwhile);
            } else {
                const double nanos = clock_.ticksToNanos(static_cast<double>(due - now));
                wake_.wait_for(lock, std::chrono::nanoseconds(static_cast<std::int64_t>(nanos) + 1), changedMeanwhile);
            }
            continue;
        }

        if (!enter(*next))
            continue;
        Participant* p = next->participant;
        signal.waiters.fetch_add(1, std::memory_order_acq_rel);
        const std::uint64_t seen = signal.deliveries.load(std::memory_order_acquire);
        if (p->waitingForInput()) {
            if (waitingFor != p) {
                waitingFor = p;
                waitingSince = now;
            }
            if (now - waitingSince < maxWaitTicks) {
                leave(*next, false);
                // Wakes for the input, at the wait's end, or after a while to look at changes.
                waitForInput(seen, std::min(waitingSince + maxWaitTicks, now + maxWaitTicks / 50));
                signal.waiters.fetch_sub(1, std::memory_order_acq_rel);
                continue;
            }
            // Waited long enough: the input is not late but gone; the cycle runs without it.
        }
        signal.waiters.fetch_sub(1, std::memory_order_acq_rel);
        waitingFor = nullptr;
        p->runCycle();
        leave(*next, true);
    }
}

int IOScheduler::runCycles(int n)
{
    if (mode_ != Mode::Manual || n <= 0)
        return 0;
    std::vector<std::pair<std::shared_ptr<Runner>, int>> todo;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : runners_)
            todo.emplace_back(r, n);
    }
    int ran = 0;
    for (;;) {
        std::shared_ptr<Runner> next;
        int* left = nullptr;
        std::uint64_t nextDue = 0;
        for (auto& [r, remaining] : todo) {
            if (remaining <= 0)
                continue;
            {
                std::lock_guard lock(r->mutex);
                if (r->stopping || r->suspended) {
                    remaining = 0;
                    continue;
                }
            }
            const std::uint64_t due = r->participant->nextCycleHostTime();
            if (!next || due < nextDue) {
                next = r;
                left = &remaining;
                nextDue = due;
            }
        }
        if (!next)
            return ran;
        if (clock_.setNow && nextDue > clock_.now())
            clock_.setNow(nextDue);
        --*left;
        if (runOne(*next))
            ++ran;
    }
}

} // namespace qm
