/*
 * Checks the host clock, vector operations, global dispatch queue and system log that stand in for
 * the Apple calls. The clock, queue and log sink are process-wide, so a test that replaces one
 * puts the default back before it ends; otherwise later tests would run on a fake clock or call
 * into destroyed locals.
 */
#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/coreaudio/SystemLog.h"
#include "platform/dispatch/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostTimeTest, ManualClockAndTimeBaseReachEveryCaller)
{
    qm::ca::setHostTimeBase(125, 3);
    qm::ca::setManualHostTime(1000);
    mach_timebase_info_data_t tb{};
    EXPECT_EQ(mach_timebase_info(&tb), 0);
    EXPECT_EQ(tb.numer, 125u);
    EXPECT_EQ(tb.denom, 3u);
    EXPECT_EQ(mach_absolute_time(), 1000u);
    // At 125/3 nanoseconds per tick, 24000000 ticks are exactly one second.
    qm::ca::advanceManualHostTime(24000000);
    EXPECT_EQ(mach_absolute_time(), 24001000u);

    qm::ca::resetHostClock();
    mach_timebase_info(&tb);
    EXPECT_EQ(tb.numer, 1u);
    const UInt64 a = mach_absolute_time();
    const UInt64 b = mach_absolute_time();
    EXPECT_GT(a, 24001000u); // the monotonic clock counts nanoseconds since boot
    EXPECT_GE(b, a);
}

TEST(VectorOpsTest, ClearAndScaleWithStrides)
{
    std::vector<float> v{1, 2, 3, 4, 5, 6};
    const float half = 0.5f;
    vDSP_vsmul(v.data(), 1, &half, v.data(), 1, v.size());
    EXPECT_EQ(v, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
    const float two = 2;
    std::vector<float> out(3, -1);
    // Starts at index 1 and steps by 2, reading 1, 2, 3 and writing 2, 4, 6 without gaps.
    vDSP_vsmul(v.data() + 1, 2, &two, out.data(), 1, 3); // the right channel of three stereo frames
    EXPECT_EQ(out, (std::vector<float>{2, 4, 6}));
    vDSP_vclr(v.data(), 2, 3);
    EXPECT_EQ(v, (std::vector<float>{0, 1, 0, 2, 0, 3}));
    vDSP_vclr(v.data(), 1, v.size());
    EXPECT_EQ(v, std::vector<float>(6, 0));
}

TEST(DispatchGlobalTest, ManualExecutorTakesOverAndDrainSeesDroppedWork)
{
    qm::ManualExecutor manual;
    qm::ca::setGlobalQueue(&manual);
    std::vector<int> order;
    qm::ca::dispatchAfter(2.0, [&] { order.push_back(3); });
    qm::ca::dispatchAsync([&] { order.push_back(1); });
    qm::ca::dispatchAsync([&] { order.push_back(2); });
    // A zero timeout only asks whether work is left; nothing has run yet, because the manual
    // executor waits for runPending().
    EXPECT_FALSE(qm::ca::drainGlobalQueue(0));
    manual.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    manual.advance(2.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(qm::ca::drainGlobalQueue(0));
    qm::ca::setGlobalQueue(nullptr);
}

TEST(DispatchGlobalTest, BuiltInQueueRunsInOrderAndDrains)
{
    std::vector<int> order;
    qm::ca::dispatchAsync([&] { order.push_back(1); });
    qm::ca::dispatchAsync([&] { order.push_back(2); });
    qm::ca::dispatchAfter(0.01, [&] { order.push_back(3); }); // due after both, however slow the machine
    // The tasks write `order` without a lock, so it may be read only once the drain has succeeded.
    ASSERT_TRUE(qm::ca::drainGlobalQueue(10));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SystemLogTest, SinkCapturesNotices)
{
    std::vector<std::string> lines;
    qm::ca::setSystemLogSink([&](std::string_view s) { lines.emplace_back(s); });
    qm::ca::systemLogNotice("hello");
    // The sink refers to the local `lines` and must be removed before that goes out of scope.
    qm::ca::setSystemLogSink({});
    EXPECT_EQ(lines, std::vector<std::string>{"hello"});
}

} // namespace
