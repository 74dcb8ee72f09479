/*
 * Schedules calls on a ManualExecutor, whose virtual time moves only when a test advances it, so
 * nothing here waits in real time. The tests then end the calls in different ways, by cancelling,
 * by destroying the target or by destroying the scheduler, and check what still runs.
 */
#include "platform/dispatch/ManualExecutor.h"
#include "platform/ui/DelayedCalls.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>

using qm::DelayedCalls;
using qm::ManualExecutor;

TEST(DelayedCalls, RunAtTheirVirtualTime)
{
    ManualExecutor clock;
    DelayedCalls calls(clock);
    QObject target;
    std::vector<double> ranAt;
    calls.perform(&target, 1.5, [&] { ranAt.push_back(clock.now()); });
    calls.perform(&target, 0, [&] { ranAt.push_back(clock.now()); });
    EXPECT_EQ(calls.pendingCount(&target), 2);

    // A delay of 0 does not run inside perform: both calls are still pending above, and this one
    // runs here at time 0.
    clock.runPending();
    EXPECT_EQ(ranAt, (std::vector<double>{0}));
    clock.advance(1.5);
    EXPECT_EQ(ranAt, (std::vector<double>{0, 1.5}));
    EXPECT_EQ(calls.pendingCount(&target), 0);
}

TEST(DelayedCalls, CancelAllDropsOnlyThatTargetsCalls)
{
    ManualExecutor clock;
    DelayedCalls calls(clock);
    QObject toast, other;
    int toastCalls = 0, otherCalls = 0;
    calls.perform(&toast, 1, [&] { ++toastCalls; });
    calls.perform(&toast, 2, [&] { ++toastCalls; });
    calls.perform(&other, 1, [&] { ++otherCalls; });

    calls.cancelAll(&toast);
    clock.advance(5);

    EXPECT_EQ(toastCalls, 0);
    EXPECT_EQ(otherCalls, 1);
}

TEST(DelayedCalls, ACallWhoseTargetIsGoneDoesNotRun)
{
    ManualExecutor clock;
    DelayedCalls calls(clock);
    auto target = std::make_unique<QObject>();
    int ran = 0;
    calls.perform(target.get(), 1, [&] { ++ran; });
    // Nobody cancels the call, so the target's destruction alone has to stop it.
    target.reset();
    clock.advance(2);
    EXPECT_EQ(ran, 0);
}

TEST(DelayedCalls, NothingRunsAfterTheCallsObjectIsDestroyed)
{
    ManualExecutor clock;
    QObject target;
    int ran = 0;
    {
        // The inner scope ends the scheduler while the clock and the target live on, so the clock
        // still passes the due time of 1.
        DelayedCalls calls(clock);
        calls.perform(&target, 1, [&] { ++ran; });
    }
    clock.advance(2);
    EXPECT_EQ(ran, 0);
}

TEST(DelayedCalls, ACallMayScheduleAndCancelFromInside)
{
    ManualExecutor clock;
    DelayedCalls calls(clock);
    QObject target;
    std::vector<int> order;
    calls.perform(&target, 1, [&] {
        order.push_back(1);
        calls.perform(&target, 1, [&] { order.push_back(3); });
        // Drops the call that would push 3, queued just before, but not the one queued after it,
        // which gives 1, 2.
        calls.cancelAll(&target);
        calls.perform(&target, 1, [&] { order.push_back(2); });
    });
    clock.advance(10);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
