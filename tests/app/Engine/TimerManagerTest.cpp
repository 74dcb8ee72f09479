// ctest-labels: nonui tsan
#include "app/Engine/TimerManager.h"

#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Runs a TimerManager on a ManualExecutor, so that hours of clock time pass at once and each tick
// comes at a known moment. A test sets hooks on the clock, starts it, advances virtual time and
// compares the recorded ticks, hook calls and captured log lines. The refresh table calls tick()
// by hand instead, because it has to place token replies between two ticks. LateExecutor goes
// between the clock and the ManualExecutor to delay timers, and the last test calls stopClock from
// a second thread.
const QString billingLine = QStringLiteral("💰 执行计费刷新");
const QString refreshLine = QStringLiteral("🔄 刷新微软 token");

TEST(TimerManager, TicksEverySecondOfVirtualTimeAndBillsAtTen)
{
    qm::ManualExecutor ex;
    qm::LogCapture log;
    TimerManager clock(ex);
    std::vector<qint64> ticks;
    int billing = 0;
    clock.onTick = [&](qint64 s) { ticks.push_back(s); };
    clock.onBillingUpdate = [&] { ++billing; };

    clock.startClock();
    ex.advance(0.99);
    EXPECT_TRUE(ticks.empty()) << "the first tick comes one second after the start";
    // Completes the first second: 0.99 s gave no tick, and the missing 0.01 s brings exactly one.
    ex.advance(0.01);
    EXPECT_EQ(ticks, (std::vector<qint64>{1}));
    ex.advance(9);
    EXPECT_EQ(ticks, (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(billing, 1);
    EXPECT_EQ(log.lines().count(billingLine), 1);
    EXPECT_FALSE(log.contains(refreshLine));
}

// When the token hook fires, given the token replies that arrive (elapsed second -> lifetime).
struct RefreshCase {
    const char* name;
    // The key is the elapsed second at which a reply lands, the value goes into expiresTime. An
    // empty map leaves the clock on its default lifetime.
    std::map<qint64, qint64> replies;
    qint64 ticks;
    std::vector<qint64> expected;
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class TimerManagerRefresh : public testing::TestWithParam<RefreshCase> {};

TEST_P(TimerManagerRefresh, FiresOneLifetimeAfterTheLastReply)
{
    const auto& c = GetParam();
    qm::ManualExecutor ex;
    qm::LogCapture log;
    TimerManager clock(ex);
    std::vector<qint64> fired;
    // The clock has already counted the current second when the hook runs, so the first default
    // refresh records 480, not 479.
    clock.onTokenRefresh = [&] { fired.push_back(clock.elapsedSeconds); };
    clock.startClock();
    // Plays the part of a token reply: it stores the new lifetime and makes the current second the
    // new base. A reply of 600 at second 2 makes the refresh due at 2 + 600 = 602.
    auto reply = [&](qint64 at) {
        if (auto it = c.replies.find(at); it != c.replies.end()) {
            clock.expiresTime = it->second;
            clock.oldExpiresTime = clock.elapsedSeconds;
        }
    };
    // The loop looks for a reply only after a tick, so one meant for second 0 has to be in place
    // before it.
    reply(0);
    for (qint64 i = 0; i < c.ticks; ++i) {
        clock.tick();
        // Comes after tick(), so a reply for second 602 finds the refresh of 602 already fired and
        // moves the base to 602; the next one is then due at 1202.
        reply(clock.elapsedSeconds);
    }
    EXPECT_EQ(fired, c.expected);
    EXPECT_EQ(log.lines().count(refreshLine), static_cast<qsizetype>(c.expected.size()));
    EXPECT_EQ(clock.elapsedSeconds, c.ticks) << "the clock never stops by itself";
}

// Without a new reply the refresh repeats at multiples of the lifetime from the same base: 602,
// then 1202. In SecondReplyLater the reply at 610 moves the base, so the second refresh comes at
// 610 + 600 = 1210.
INSTANTIATE_TEST_SUITE_P(Table, TimerManagerRefresh,
    testing::Values(
        RefreshCase{"DefaultLifetime", {}, 1000, {480, 960}},
        RefreshCase{"ReplyAt2", {{2, 600}}, 1300, {602, 1202}},
        RefreshCase{"SecondReplyOnTheRefreshTick", {{2, 600}, {602, 600}}, 1300, {602, 1202}},
        RefreshCase{"SecondReplyLater", {{2, 600}, {610, 600}}, 1300, {602, 1210}},
        RefreshCase{"NegativeLifetimeActsAsItsMagnitude", {{0, -300}}, 700, {300, 600}},
        RefreshCase{"ZeroLifetimeSkipsTheRefresh", {{5, 0}}, 1000, {}},
        RefreshCase{"ZeroThenUsableLifetime", {{5, 0}, {20, 10}}, 45, {30, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

// A main queue whose timers fire late, as they do on a busy main thread: the timer armed as the
// k-th fires `lateness(k)` seconds after it was due.
class LateExecutor final : public qm::Executor {
public:
    LateExecutor(qm::ManualExecutor& inner, std::function<double(int)> lateness)
        : inner_(inner), lateness_(std::move(lateness))
    {
    }
    void async(std::function<void()> fn) override { inner_.async(std::move(fn)); }
    qm::WorkItemPtr after(double seconds, std::function<void()> fn) override
    {
        // A negative delay, asked for when a tick is overdue, becomes zero before the lateness is
        // added. Timers are numbered from 0 in the order they are armed.
        return inner_.after(std::max(0.0, seconds) + lateness_(armed_++), std::move(fn));
    }
    double now() const override { return inner_.now(); }

private:
    qm::ManualExecutor& inner_;
    std::function<double(int)> lateness_;
    int armed_ = 0;
};

TEST(TimerManager, LateTimersDoNotMakeTheClockFallBehind)
{
    struct Case {
        const char* name;
        std::function<double(int)> lateness;
    };
    // If each timer were armed a full second after the last one fired, 0.04 s of lateness would
    // add up to 144 s over 3600 ticks. The stall hits only the timer numbered 100.
    const Case cases[] = {
        {"every timer a little late", [](int) { return 0.04; }},
        {"one stall of three and a half seconds", [](int k) { return k == 100 ? 3.5 : 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qm::ManualExecutor ex;
        LateExecutor late(ex, c.lateness);
        TimerManager clock(late);
        std::vector<qint64> ticks;
        clock.onTick = [&](qint64 s) { ticks.push_back(s); };
        clock.startClock();
        // Tick n is due n seconds after the start; the ticks a stall held back run at once after it.
        ex.advance(3600.05);
        // The extra 0.05 s leaves room for tick 3600 to come 0.04 s late, yet ends well before
        // tick 3601 is due.
        EXPECT_EQ(clock.elapsedSeconds, 3600);
        ASSERT_EQ(ticks.size(), 3600u);
        EXPECT_EQ(ticks.back(), 3600);
    }
}

TEST(TimerManager, BillingRunsBeforeTheTokenRefreshOnTheSameTick)
{
    qm::ManualExecutor ex;
    TimerManager clock(ex);
    std::vector<std::string> order;
    clock.onBillingUpdate = [&] { order.push_back("billing"); };
    clock.onTokenRefresh = [&] { order.push_back("token"); };
    clock.startClock();
    // With the base still 0, a lifetime of 10 puts the refresh on second 10, where the first
    // billing falls too.
    clock.expiresTime = 10;
    ex.advance(10);
    EXPECT_EQ(order, (std::vector<std::string>{"billing", "token"}));
}

TEST(TimerManager, CountsAndLogsWithoutHooks)
{
    qm::ManualExecutor ex;
    qm::LogCapture log;
    TimerManager clock(ex);
    clock.startClock();
    ex.advance(480);
    EXPECT_EQ(clock.elapsedSeconds, 480);
    EXPECT_EQ(log.lines().count(billingLine), 48);
    EXPECT_EQ(log.lines().count(refreshLine), 1);
}

TEST(TimerManager, StopAndRestartBeginAgainAndForgetTheLifetime)
{
    qm::ManualExecutor ex;
    TimerManager clock(ex);
    std::vector<qint64> ticks;
    clock.onTick = [&](qint64 s) { ticks.push_back(s); };
    clock.startClock();
    ex.advance(3);
    // Both values differ from the defaults of 480 and 0, so the reset done by stopClock can be
    // seen.
    clock.expiresTime = 600;
    clock.oldExpiresTime = 3;

    clock.stopClock();
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(clock.elapsedSeconds, 0);
    EXPECT_EQ(clock.expiresTime, 480);
    EXPECT_EQ(clock.oldExpiresTime, 0);
    ex.advance(5);
    EXPECT_EQ(ticks.size(), 3u) << "a stopped clock does not tick";
    EXPECT_TRUE(clock.onTick) << "the hooks stay";

    ticks.clear();
    clock.startClock();
    ex.advance(2);
    EXPECT_EQ(ticks, (std::vector<qint64>{1, 2}));

    // Starting a running clock restarts it with one timer, not two.
    clock.startClock();
    // Cleared after the restart, so that only its ticks count; a second timer left running would
    // add entries to 1, 2.
    ticks.clear();
    ex.advance(2);
    EXPECT_EQ(ticks, (std::vector<qint64>{1, 2}));
}

TEST(TimerManager, AHookMayStopTheClockWhileItRuns)
{
    qm::ManualExecutor ex;
    TimerManager clock(ex);
    int ticks = 0;
    clock.onTick = [&](qint64 s) {
        ++ticks;
        if (s == 2) {
            clock.onTick = nullptr; // clears itself while it runs
            // The lambda still uses its captured clock after onTick was emptied, so the caller
            // must keep the callable alive until the call returns.
            clock.stopClock();
        }
    };
    clock.startClock();
    ex.advance(10);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(clock.isRunning());
}

TEST(TimerManager, AStopFromAnotherThreadIsPostedToTheClocksQueue)
{
    qm::ManualExecutor ex;
    TimerManager clock(ex);
    clock.startClock();
    ex.advance(3);

    std::thread([&] { clock.stopClock(); }).join();
    EXPECT_EQ(clock.elapsedSeconds, 3) << "nothing touched off the owner thread";
    EXPECT_TRUE(clock.isRunning());

    // The posted stop takes effect only here, when the clock's own queue runs.
    ex.runPending();
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(clock.elapsedSeconds, 0);
}

} // namespace
