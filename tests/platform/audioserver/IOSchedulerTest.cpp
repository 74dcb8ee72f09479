#include "platform/audioserver/IOScheduler.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace qm;

namespace {

struct FakeClock {
    std::uint64_t now = 0;
    IOScheduler::Clock clock()
    {
        return {[this] { return now; }, [](double ticks) { return ticks; }, [this](std::uint64_t t) { now = t; }};
    }
};

// Cycles every `period` ticks from 0 and writes "<name>@<clock>" for each cycle it runs.
struct Periodic : IOScheduler::Participant {
    Periodic(std::string n, std::uint64_t p, FakeClock& c, std::vector<std::string>& log)
        : name(std::move(n)), period(p), clock(c), log(log)
    {
    }
    std::uint64_t nextCycleHostTime() override { return next; }
    void runCycle() override
    {
        log.push_back(name + "@" + std::to_string(clock.now));
        next += period;
    }
    std::string name;
    std::uint64_t period;
    std::uint64_t next = 0;
    FakeClock& clock;
    std::vector<std::string>& log;
};

} // namespace

TEST(IOScheduler, ManualCyclesRunInTheOrderTheyFallDueOnAMovingClock)
{
    FakeClock clock;
    std::vector<std::string> log;
    IOScheduler s(IOScheduler::Mode::Manual, clock.clock());
    Periodic a("a", 100, clock, log), b("b", 150, clock, log);
    s.add(&a);
    s.add(&b);
    EXPECT_EQ(s.runCycles(3), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"a@0", "b@0", "a@100", "b@150", "a@200", "b@300"}));
    EXPECT_EQ(s.cyclesRun(&a), 3u);

    // A suspended participant keeps its place and runs again once resumed; a removed one never does.
    log.clear();
    s.suspend(&a);
    s.suspend(&a); // suspends nest
    s.runCycles(1);
    s.resume(&a);
    s.runCycles(1);
    EXPECT_EQ(log, (std::vector<std::string>{"b@450", "b@600"}));
    s.resume(&a);
    s.remove(&b);
    log.clear();
    s.runCycles(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a@600"})); // overdue: runs at once, the clock does not go back
}

namespace {

// Cycles every millisecond of real time; its input arrives only when `deliver` is called.
struct LateInput : IOScheduler::Participant {
    std::uint64_t nextCycleHostTime() override { return next; }
    void runCycle() override
    {
        ranWithoutInput = ranWithoutInput || !arrived;
        ++cycles;
        next += 1'000'000;
    }
    bool waitingForInput() override { return withInput && !arrived; }
    void deliver()
    {
        arrived = true;
        IOScheduler::inputArrived();
    }
    bool withInput = true;
    std::uint64_t next = 0;
    std::atomic<bool> arrived{false};
    std::atomic<bool> ranWithoutInput{false};
    std::atomic<int> cycles{0};
};

IOScheduler::Clock steadyClock()
{
    return {[] {
                return static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                        .count());
            },
            [](double ticks) { return ticks; }, {}};
}

bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

// A cycle whose input is late waits for it instead of running without it; meanwhile the other
// devices wait too (one of them may read what this one writes). Input that never comes is given
// up on after a while, and the cycles go on.
TEST(IOScheduler, ACycleWaitsForItsLateInputAndTheOthersWaitWithIt)
{
    IOScheduler s(IOScheduler::Mode::Threads, steadyClock());
    LateInput late, other;
    other.withInput = false;
    late.next = other.next = steadyClock().now();
    s.add(&late);
    s.add(&other);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(late.cycles, 0);
    EXPECT_LE(other.cycles, 1) << "the other device waits with the late one";
    late.deliver();
    EXPECT_TRUE(eventually([&] { return late.cycles > 50 && other.cycles > 50; }));
    EXPECT_FALSE(late.ranWithoutInput);
    s.remove(&late);
    s.remove(&other);

    LateInput never;
    never.next = steadyClock().now();
    s.add(&never);
    EXPECT_TRUE(eventually([&] { return never.cycles > 0; })) << "input that never comes is given up on";
    s.remove(&never);
}

namespace {

// Takes one delivered piece of input per cycle, and notes the thread each cycle ran on.
struct Fed : IOScheduler::Participant {
    std::uint64_t nextCycleHostTime() override { return next; }
    std::uint64_t earliestCycleHostTime() override { return earliest; }
    bool waitingForInput() override { return needsInput && pieces == 0; }
    void runCycle() override
    {
        if (pieces > 0)
            --pieces;
        next += period;
        earliest += period;
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        ++cycles;
    }
    void deliver()
    {
        ++pieces;
        IOScheduler::inputArrived();
    }
    int cyclesOn(std::thread::id thread)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(threads.begin(), threads.end(), thread));
    }
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> earliest{0};
    std::uint64_t period = 0;
    std::atomic<bool> needsInput{true};
    std::atomic<int> pieces{0};
    std::atomic<int> cycles{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

} // namespace

// Input that completes a cycle runs it at once on the thread that delivered it, as long as the cycle
// may run by then; the IO thread only watches. A cycle not yet allowed to run, or still waiting for
// its input, is left for later. When deliveries stop, the IO thread runs the cycles again.
TEST(IOScheduler, ADeliveryRunsTheCyclesItCompletesOnItsOwnThread)
{
    const auto hour = std::uint64_t(3600) * 1'000'000'000;
    const auto self = std::this_thread::get_id();
    IOScheduler s(IOScheduler::Mode::Threads, steadyClock());
    Fed fed;
    fed.next = steadyClock().now() + hour; // the IO thread sleeps until then
    fed.earliest = 0;                      // but the cycle may run as soon as its input is there
    s.add(&fed);
    // Right after the participant joins, the IO thread looks at it once; then it sleeps.
    ASSERT_TRUE(eventually([&] {
        fed.deliver();
        return fed.cycles > 0;
    }));
    const int before = fed.cycles;
    for (int i = 0; i < 10; ++i) {
        fed.deliver();
        EXPECT_EQ(fed.cycles, before + i + 1) << "the delivery ran its cycle before it returned";
    }
    EXPECT_EQ(fed.cyclesOn(self), fed.cycles.load());

    // A cycle the input completes too early, and one still waiting for more input, stay.
    fed.earliest = steadyClock().now() + hour;
    fed.deliver();
    EXPECT_EQ(fed.cycles, before + 10);
    fed.earliest = 0;
    fed.pieces = 0;
    fed.needsInput = true;
    IOScheduler::inputArrived(); // input for some other device
    EXPECT_EQ(fed.cycles, before + 10);
    s.remove(&fed);

    // Deliveries have stopped: the IO thread runs what falls due again.
    Fed alone;
    alone.needsInput = false;
    alone.period = 1'000'000;
    alone.next = steadyClock().now();
    alone.earliest = alone.next.load();
    s.add(&alone);
    EXPECT_TRUE(eventually([&] { return alone.cycles > 0; }));
    EXPECT_EQ(alone.cyclesOn(self), 0);
    s.remove(&alone);
}
