/*
 * Decides when each participant's IO cycle runs and on which thread, taking the one due first. In
 * Threads mode an IO thread sleeps until a cycle is due, while inputArrived may run cycles
 * directly on the delivering thread; cycling_ keeps the two from running cycles at once. In Manual
 * mode runCycles steps the cycles on the caller's thread. A Runner's busy flag, stop flag and
 * suspend count let remove and suspend wait out a cycle, and generation_ tells the sleeping IO
 * thread that something changed.
 */
#include "platform/audioserver/IOScheduler.h"

#include "platform/audioserver/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>

namespace qm {

namespace {
// What producers of input signal to a waiting IO thread: a count of deliveries, and a wake-up only
// while some thread waits.
struct InputSignal {
    std::atomic<std::uint64_t> deliveries{0};
    // Raised before a thread asks whether its input is there, so a delivery after that question
    // finds a waiter to wake.
    std::atomic<int> waiters{0};
    std::mutex mutex;
    std::condition_variable cv;
    // The schedulers with an IO thread, whose cycles a delivery may run.
    std::mutex schedulersMutex;
    std::vector<IOScheduler*> schedulers;
};
InputSignal& inputSignal()
{
    // One instance for the whole process, made at first use, so a delivery reaches the registered
    // schedulers without knowing them.
    static InputSignal s;
    return s;
}
} // namespace

// The most cycles one delivery runs: what piles up in the desktop's buffers over seconds.
constexpr int kMaxCyclesPerDelivery = 1000;

IOScheduler::IOScheduler(Mode mode, Clock clock) : mode_(mode), clock_(std::move(clock))
{
    // A Manual scheduler is not registered, so deliveries leave its cycles to runCycles.
    if (mode_ == Mode::Threads) {
        InputSignal& s = inputSignal();
        std::lock_guard lock(s.schedulersMutex);
        s.schedulers.push_back(this);
    }
}

IOScheduler::~IOScheduler()
{
    if (mode_ == Mode::Threads) {
        // Returns once no delivery runs cycles here any more.
        InputSignal& s = inputSignal();
        std::lock_guard lock(s.schedulersMutex);
        s.schedulers.erase(std::remove(s.schedulers.begin(), s.schedulers.end(), this), s.schedulers.end());
    }
    std::vector<std::shared_ptr<Runner>> all;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy because remove takes mutex_ itself and erases from runners_.
        all = runners_;
    }
    for (auto& r : all)
        remove(r->participant);
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the IO thread cannot miss it between its check and its
        // sleep; the join comes after unlocking, since the thread needs the mutex to see it.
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
    // Counted before anything else, so a thread about to wait with the old count finds it changed
    // and does not sleep.
    s.deliveries.fetch_add(1, std::memory_order_acq_rel);
    {
        // Held over the whole loop: a scheduler's destructor needs this lock to unregister, so
        // none goes away while its cycles run here.
        std::lock_guard lock(s.schedulersMutex);
        for (IOScheduler* scheduler : s.schedulers)
            scheduler->runDelivered();
    }
    if (s.waiters.load(std::memory_order_acquire) > 0) {
        // With the mutex taken, a waiter has either yet to check the count or is already asleep
        // and gets the wake-up.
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
        // The IO thread starts with the first participant; later ones only wake it to look at the
        // new list.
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
        // Waits out a call in progress, and enter refuses new ones from here on. A participant
        // must not remove itself from within its own cycle: it would wait for itself.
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
        // Suspensions nest: after two calls it takes two resumes before cycles run again. As with
        // remove, the cycle in progress is waited for.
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
    return r ? cyclesOf(*r) : 0;
}

std::uint64_t IOScheduler::cyclesOf(Runner& r)
{
    std::lock_guard lock(r.mutex);
    return r.cycles;
}

bool IOScheduler::runOne(Runner& r)
{
    {
        std::lock_guard lock(r.mutex);
        if (r.stopping || r.suspended)
            return false;
        r.inCycle = true;
    }
    // Runs without the runner's mutex; inCycle stands in for it, so others can still set flags or
    // read the count meanwhile.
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
    // The added nanosecond makes up for the truncation, so the wait does not end just short of the
    // deadline.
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

// `ranCycle` is false when the participant was only asked something, so the count holds real
// cycles only.
void IOScheduler::leave(Runner& r, bool ranCycle)
{
    std::lock_guard lock(r.mutex);
    r.inCycle = false;
    if (ranCycle)
        ++r.cycles;
    r.cv.notify_all();
}

std::shared_ptr<IOScheduler::Runner> IOScheduler::firstDue(const std::vector<std::shared_ptr<Runner>>& all,
                                                            std::uint64_t& due, std::uint64_t& earliest)
{
    // Every call into a participant is made with it marked busy, so that its removal waits.
    std::shared_ptr<Runner> next;
    for (const auto& r : all) {
        if (!enter(*r))
            continue;
        // A due time of 0 is taken as it is; otherwise the earliest start is capped at the due
        // time, so it cannot lie after it.
        const std::uint64_t d = r->participant->nextCycleHostTime();
        const std::uint64_t e = d > 0 ? std::min(d, r->participant->earliestCycleHostTime()) : d;
        leave(*r, false);
        // A tie keeps the runner added first: of due times 100, 80 and 80 the second wins. With no
        // runner available, `due` and `earliest` stay as the caller set them.
        if (!next || d < due) {
            next = r;
            due = d;
            earliest = e;
        }
    }
    return next;
}

void IOScheduler::runDelivered()
{
    // Only tries the lock, so a producer is not held up behind a cycle of the IO thread.
    std::unique_lock cycling(cycling_, std::try_to_lock);
    if (!cycling.owns_lock())
        return; // the IO thread runs the cycles now, and sees the input as well
    std::vector<std::shared_ptr<Runner>> all;
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return;
        all = runners_;
    }
    bool ran = false;
    for (int i = 0; i < kMaxCyclesPerDelivery; ++i) {
        std::uint64_t due = 0;
        std::uint64_t earliest = 0;
        const std::shared_ptr<Runner> next = firstDue(all, due, earliest);
        // Here a cycle may run before it is due: with due 1000 and earliest 600, a delivery at 700
        // can run it, while the IO thread waits for 1000 at least.
        if (!next || earliest > clock_.now() || !enter(*next))
            break;
        // The first cycle due waits for its input, and every other cycle with it.
        if (next->participant->waitingForInput()) {
            leave(*next, false);
            break;
        }
        next->participant->runCycle();
        leave(*next, true);
        ran = true;
    }
    // Tells the IO thread that deliveries drive the cycles; one that ran nothing leaves the mark
    // alone, so the thread takes over in time.
    if (ran)
        producerRan_.store(clock_.now(), std::memory_order_release);
}

void IOScheduler::threadMain()
{
    pthread_setname_np(pthread_self(), "qm.audio.io");
    ThreadPriority::raise(ThreadPriority::Level::IOCycle);
    // 1e9 ticks last ticksToNanos(1e9) nanoseconds, hence the 1e18: at 24 million ticks a second
    // that is about 4.17e10, and the quotient is 2.4e7.
    const double ticksPerSecond = 1e18 / clock_.ticksToNanos(1e9);
    const auto maxWaitTicks = static_cast<std::uint64_t>(kMaxInputWait * ticksPerSecond);
    InputSignal& signal = inputSignal();
    const auto watchTicks = static_cast<std::uint64_t>(kWatchInterval * ticksPerSecond);
    // The participant whose input the thread waits for, since when, and how many cycles it had run.
    Runner* waitingFor = nullptr;
    std::uint64_t waitingSince = 0;
    std::uint64_t waitingAfter = 0;

    for (;;) {
        std::vector<std::shared_ptr<Runner>> all;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            all = runners_;
            // Read together with the list, so a change made after this point ends the sleep below
            // at once.
            generation = generation_;
        }
        // Held from choosing a cycle to its end, but given up before each sleep so that deliveries
        // can run cycles meanwhile.
        std::unique_lock cycling(cycling_);
        std::uint64_t due = 0;
        std::uint64_t earliest = 0;
        const std::shared_ptr<Runner> next = firstDue(all, due, earliest);
        const std::uint64_t now = clock_.now();
        // While deliveries run the cycles, the thread only looks now and then whether they still do.
        const std::uint64_t ran = producerRan_.load(std::memory_order_acquire);
        // A delivery may have stored a time later than `now`; the min turns that into 0 instead of
        // letting the unsigned difference wrap.
        const bool producing = ran > 0 && now - std::min(now, ran) < watchTicks;
        // With watchTicks 50, ran 1000, due 1010 and now 1020, the thread sleeps until 1060
        // although the cycle is due. Without a further delivered cycle `producing` is false by
        // then, and the due time counts again.
        const std::uint64_t wakeAt = producing ? std::max(due, ran) + watchTicks : due;
        if (!next || wakeAt > now) {
            cycling.unlock();
            std::unique_lock lock(mutex_);
            const auto changedMeanwhile = [&] { return quit_ || generation_ != generation; };
            if (!next) {
                wake_.wait(lock, changedMeanwhile);
            } else {
                const double nanos = clock_.ticksToNanos(static_cast<double>(wakeAt - now));
                wake_.wait_for(lock, std::chrono::nanoseconds(static_cast<std::int64_t>(nanos) + 1), changedMeanwhile);
            }
            continue;
        }

        if (!enter(*next))
            continue;
        Participant* p = next->participant;
        signal.waiters.fetch_add(1, std::memory_order_acq_rel);
        // Read before asking the participant, so input that arrives between the question and the
        // wait ends the wait immediately.
        const std::uint64_t seen = signal.deliveries.load(std::memory_order_acquire);
        if (p->waitingForInput()) {
            // A wait starts anew once a delivery has run the cycle waited for.
            const std::uint64_t cycles = cyclesOf(*next);
            if (waitingFor != next.get() || waitingAfter != cycles) {
                waitingFor = next.get();
                waitingSince = now;
                waitingAfter = cycles;
            }
            // The runner and cycling_ are released for each short sleep, so remove, suspend and
            // deliveries get through. waitingSince outlives the loop's rounds, so the sleeps
            // together are measured against the one limit.
            if (now - waitingSince < maxWaitTicks) {
                leave(*next, false);
                cycling.unlock();
                // Wakes for the input, at the wait's end, or after a while to look at changes.
                waitForInput(seen, std::min(waitingSince + maxWaitTicks, now + maxWaitTicks / 50));
                signal.waiters.fetch_sub(1, std::memory_order_acq_rel);
                continue;
            }
            // Waited long enough: the input is not late but gone; the cycle runs without it.
        }
        signal.waiters.fetch_sub(1, std::memory_order_acq_rel);
        // Forgotten so that this participant's next wait is timed from its own beginning.
        waitingFor = nullptr;
        p->runCycle();
        leave(*next, true);
    }
}

int IOScheduler::runCycles(int n)
{
    if (mode_ != Mode::Manual || n <= 0)
        return 0;
    // Each participant gets up to n cycles, merged by due time: with n = 2, one due at 10 and 20
    // and another at 15 and 30 run in the order 10, 15, 20, 30.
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
                    // A stopped or suspended participant forfeits the rest of its cycles in this
                    // call, even if it is resumed before the end.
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
        // The settable clock only moves forward; an overdue cycle runs at the present time.
        if (clock_.setNow && nextDue > clock_.now())
            clock_.setNow(nextDue);
        // Counted down before the run, so a cycle that runOne refuses still uses up its turn and
        // the loop comes to an end.
        --*left;
        if (runOne(*next))
            ++ran;
    }
}

} // namespace qm
