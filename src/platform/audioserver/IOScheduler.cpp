#include "platform/audioserver/IOScheduler.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace qm {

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
    }
    if (mode_ == Mode::Threads)
        r->thread = std::thread([this, r] { threadMain(r); });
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
    if (r->thread.joinable())
        r->thread.join();
}

void IOScheduler::suspend(Participant* p)
{
    auto r = find(p);
    if (!r)
        return;
    std::unique_lock lock(r->mutex);
    ++r->suspended;
    r->cv.notify_all();
    r->cv.wait(lock, [&] { return !r->inCycle; });
}

void IOScheduler::resume(Participant* p)
{
    auto r = find(p);
    if (!r)
        return;
    std::lock_guard lock(r->mutex);
    if (r->suspended > 0)
        --r->suspended;
    r->cv.notify_all();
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

void IOScheduler::threadMain(const std::shared_ptr<Runner>& r)
{
    pthread_setname_np(pthread_self(), "qm.audio.io");
    // Ask for real-time scheduling; without the privilege the thread simply runs at normal priority.
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO));
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    r->participant->threadStarted();
    std::unique_lock lock(r->mutex);
    while (!r->stopping) {
        if (r->suspended) {
            r->cv.wait(lock);
            continue;
        }
        const std::uint64_t due = r->participant->nextCycleHostTime();
        const std::uint64_t now = clock_.now();
        if (due > now) {
            const double nanos = clock_.ticksToNanos(static_cast<double>(due - now));
            r->cv.wait_for(lock, std::chrono::nanoseconds(static_cast<std::int64_t>(nanos) + 1));
            continue;
        }
        r->inCycle = true;
        lock.unlock();
        r->participant->runCycle();
        lock.lock();
        r->inCycle = false;
        ++r->cycles;
        r->cv.notify_all();
    }
    lock.unlock();
    r->participant->threadEnding();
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
