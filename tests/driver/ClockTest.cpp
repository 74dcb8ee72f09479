// The device clock: zero time stamps every 16384 frames of host ticks, the pitch-adjusted clock,
// and a sample-rate change, on a fake host clock with a 125/3 time base (24 MHz ticks).

#include "DriverHost.h"

#include <gtest/gtest.h>

namespace qmtest {
namespace {

// Expected host times are offsets from this nonzero start, so a stamp that left out the time of
// StartIO would not match.
constexpr UInt64 kStart = 1000000;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake clock must be in place before StartIO, which takes the current host time as the
        // anchor of sample 0.
        qm::ca::setHostTimeBase(125, 3);
        qm::ca::setManualHostTime(kStart);
        host_ = std::make_unique<DriverHost>();
        ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    }
    void TearDown() override
    {
        // Unloading still runs deferred driver work, so the host goes while the fake clock is in
        // force.
        host_.reset();
        qm::ca::resetHostClock();
    }
    DriverHost& h() { return *host_; }
    struct Stamp {
        Float64 sample;
        UInt64 host;
        bool operator==(const Stamp&) const = default;
    };
    // Not a plain read: a call can move the driver on by one period, so an extra call changes what
    // later ones return. The seed is expected to stay 1 even across a rate change or a restart.
    Stamp stamp(AudioObjectID device = 3)
    {
        Stamp s{};
        UInt64 seed = 0;
        EXPECT_EQ(h().fn().GetZeroTimeStamp(h().driver(), device, 0, &s.sample, &s.host, &seed), 0);
        EXPECT_EQ(seed, 1u);
        return s;
    }
    // Deferred work runs first so that a change request made from it is there to be taken. Exactly
    // one request must be waiting.
    void perform(const char* what)
    {
        h().queue.runPending();
        ASSERT_EQ(h().performRequestedChanges().size(), 1u) << what;
    }
    std::unique_ptr<DriverHost> host_;
};

// 24,000,000 ticks per second at 48 kHz: 500 ticks per frame, 8,192,000 per period.
constexpr UInt64 kPeriod48k = 16384 * 500;

TEST_F(ClockTest, PeriodsFollowTheHostClockOnePerCall)
{
    EXPECT_EQ(stamp(), (Stamp{0, kStart}));
    // One tick short of a full period, the stamp must still be the anchor.
    qm::ca::advanceManualHostTime(kPeriod48k - 1);
    EXPECT_EQ(stamp(12), (Stamp{0, kStart})) << "both devices share the clock";
    qm::ca::advanceManualHostTime(1);
    EXPECT_EQ(stamp(), (Stamp{16384, kStart + kPeriod48k}));
    // Three more periods pass without a call: each call catches up by one period only.
    qm::ca::advanceManualHostTime(3 * kPeriod48k);
    EXPECT_EQ(stamp(), (Stamp{2 * 16384, kStart + 2 * kPeriod48k}));
    EXPECT_EQ(stamp(12), (Stamp{3 * 16384, kStart + 3 * kPeriod48k}));
    EXPECT_EQ(stamp(), (Stamp{4 * 16384, kStart + 4 * kPeriod48k}));
    // Four periods have passed in all, and the calls returned periods 2, 3 and 4 in turn. Nothing
    // is left to catch up, so the stamp repeats.
    EXPECT_EQ(stamp(), (Stamp{4 * 16384, kStart + 4 * kPeriod48k}));
}

TEST_F(ClockTest, AdjustableClockFollowsThePitch)
{
    // The pitches tried on source 1 fit 500 + (0.5 - pitch) * 10 ticks per frame: 1.0 gives 495,
    // 0.0 gives 505 and 0.5 gives 500.
    struct Case {
        UInt32 source;
        Float32 pitch;
        UInt64 period;
    } cases[] = {
        {0, 1.0f, kPeriod48k},            // the fixed clock ignores the pitch
        {1, 1.0f, 16384 * 495},           // 1 % shorter
        {1, 0.0f, 16384 * 505},           // 1 % longer
        {1, 0.5f, kPeriod48k},
    };
    // Both totals carry over from case to case because the clock is never restarted: each new
    // period is counted from the stamp before it.
    UInt64 hostTime = kStart;
    Float64 sample = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.pitch));
        ASSERT_EQ(h().set(11, fourcc("scci"), c.source), 0);
        ASSERT_EQ(h().set(10, fourcc("spcv"), c.pitch), 0);
        qm::ca::advanceManualHostTime(c.period - 1);
        EXPECT_EQ(stamp().sample, sample) << "a period too early";
        qm::ca::advanceManualHostTime(1);
        hostTime += c.period;
        sample += 16384;
        EXPECT_EQ(stamp(), (Stamp{sample, hostTime}));
    }
}

TEST_F(ClockTest, SampleRateChangeKeepsTheAnchorAndChangesThePeriod)
{
    qm::ca::advanceManualHostTime(kPeriod48k);
    EXPECT_EQ(stamp(), (Stamp{16384, kStart + kPeriod48k}));
    // The write leads to a configuration change request, which perform() then carries out.
    ASSERT_EQ(h().set(3, fourcc("nsrt"), 44100.0), 0);
    perform("rate");
    // 24e6 / 44100 ticks per frame: 8,916,897.96 ticks per period, counted from the last period.
    const Float64 period = 16384.0 * 24000000.0 / 44100.0;
    // The cast drops the fraction of a tick. The new stamp is due at exactly this tick, as the
    // checks one tick before it and on it show.
    const auto next = static_cast<UInt64>(static_cast<Float64>(kPeriod48k) + period);
    // The clock already stands at kPeriod48k after the start, so only the rest is added.
    qm::ca::advanceManualHostTime(next - kPeriod48k - 1);
    EXPECT_EQ(stamp().sample, 16384);
    qm::ca::advanceManualHostTime(1);
    EXPECT_EQ(stamp(), (Stamp{2 * 16384, kStart + next}));
}

TEST_F(ClockTest, RestartingIOStartsTheClockAgain)
{
    qm::ca::advanceManualHostTime(2 * kPeriod48k);
    // Two periods have passed but this call catches up with the first only. The next stamp
    // therefore reads 2 * 16384, where a restarted clock would read 0.
    stamp();
    EXPECT_EQ(h().fn().StartIO(h().driver(), 12, 0), 0);
    EXPECT_EQ(stamp().sample, 2 * 16384) << "a second device joins the running clock";
    // Both devices have to stop before the next StartIO sets a new anchor, here two periods and
    // 12345 ticks after kStart.
    EXPECT_EQ(h().fn().StopIO(h().driver(), 3, 0), 0);
    EXPECT_EQ(h().fn().StopIO(h().driver(), 12, 0), 0);
    qm::ca::advanceManualHostTime(12345);
    EXPECT_EQ(h().fn().StartIO(h().driver(), 12, 0), 0);
    EXPECT_EQ(stamp(), (Stamp{0, kStart + 2 * kPeriod48k + 12345}));
}

} // namespace
} // namespace qmtest
