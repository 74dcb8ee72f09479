#include "platform/audioserver/IOScheduler.h"

#include <gtest/gtest.h>
#include <string>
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
