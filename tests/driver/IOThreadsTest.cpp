// ctest-labels: nonui tsan
// IO on both devices from their own threads while another thread changes the controls, the
// rate, the clock and the box: the IO path takes no lock, so everything it shares must be safe to
// share (ThreadSanitizer runs this).

#include "DriverHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qmtest {
namespace {

// Runs the IO cycle of devices 3 and 12 on a thread each, while a third thread keeps setting
// properties and performing the changes that result. The IO threads do a fixed number of cycles
// and the setter goes on until they have finished, so the two kinds of work overlap throughout.
// Problems are added to one shared atomic counter, which the main thread checks after joining the
// others.
constexpr UInt32 kFrames = 512;

void runDevice(const DriverHost& h, AudioObjectID device, int cycles, std::atomic<int>& failures)
{
    auto& f = h.fn();
    if (f.StartIO(h.driver(), device, 0) != 0)
        ++failures;
    // The devices share one ring, so either thread may read the other's samples. Opposite signs
    // with the same size keep both within the range checked below.
    std::vector<Float32> out(2 * kFrames, device == 3 ? 0.5f : -0.5f);
    std::vector<Float32> in(2 * kFrames);
    for (int i = 0; i < cycles; ++i) {
        Float64 sampleTime;
        UInt64 hostTime, seed;
        if (f.GetZeroTimeStamp(h.driver(), device, 0, &sampleTime, &hostTime, &seed) != 0)
            ++failures;
        AudioServerPlugInIOCycleInfo cycle{};
        // In cycle i the write covers frames from (i + 1) * 512 and the read those from (i - 1) *
        // 512, so a block is read back two cycles after it was written. The first cycle reads from
        // -512, before time 0.
        const Float64 t = static_cast<Float64>(i) * kFrames;
        cycle.mCurrentTime.mSampleTime = t;
        cycle.mOutputTime.mSampleTime = t + kFrames;
        cycle.mInputTime.mSampleTime = t - kFrames;
        Boolean willDo, inPlace;
        f.WillDoIOOperation(h.driver(), device, 0, QM_4CC('r', 'e', 'a', 'd'), &willDo, &inPlace);
        if (f.DoIOOperation(h.driver(), device, 4, 0, QM_4CC('r', 'e', 'a', 'd'), kFrames, &cycle, in.data(), nullptr) != 0)
            ++failures;
        if (f.DoIOOperation(h.driver(), device, 7, 0, QM_4CC('r', 'i', 't', 'e'), kFrames, &cycle, out.data(), nullptr) != 0)
            ++failures;
        for (Float32 x : in) {
            if (x < -1.0f || x > 1.0f) // only what was written, scaled by a volume of at most 1
                ++failures;
        }
    }
    if (f.StopIO(h.driver(), device, 0) != 0)
        ++failures;
}

TEST(IOThreadsTest, BothDevicesRunWhileAnotherThreadSetsProperties)
{
    // This test does not use the DriverTest fixture, so it compares the CF object count itself.
    // The inner block destroys the host first, as the objects it holds would otherwise count as
    // leaks.
    const CFIndex baseline = qm_CFLiveObjectCount();
    {
        DriverHost h;
        std::atomic<int> failures{0};
        std::atomic<bool> done{false};
        std::thread setter([&] {
            CFStringRef names[2] = {CFSTR("Box A"), CFSTR("Box B")};
            // At least 50 rounds run even when the IO threads finish early.
            for (int i = 0; !done.load() || i < 50; ++i) {
                const UInt32 odd = i & 1;
                if (h.set(8, fourcc("lcsv"), odd ? 0.25f : 0.9f) != 0 || h.set(6, fourcc("bcvl"), UInt32(i % 3 == 0)) != 0 ||
                    h.set(10, fourcc("spcv"), odd ? 0.0f : 1.0f) != 0 || h.set(11, fourcc("scci"), odd) != 0 ||
                    h.set(3, fourcc("nsrt"), odd ? 44100.0 : 48000.0) != 0 || h.set(2, fourcc("lnam"), names[odd]) != 0 ||
                    h.set(4, fourcc("sact"), odd) != 0 || h.set(2, fourcc("bxon"), UInt32(i % 5 != 0)) != 0)
                    ++failures;
                // The deferred work and the requested configuration changes run here, on the
                // setter thread, while IO continues on the others.
                h.queue.runPending();
                h.performRequestedChanges();
                (void)h.get<UInt32>(3, fourcc("goin"));
                (void)h.getList(3, fourcc("ctrl"));
                (void)h.getString(2, fourcc("lnam"));
            }
        });
        std::thread device3([&] { runDevice(h, 3, 3000, failures); });
        std::thread device12([&] { runDevice(h, 12, 3000, failures); });
        // The IO threads are joined before `done` is set; the other way round, the setter could
        // stop while they still had cycles to run.
        device3.join();
        device12.join();
        done.store(true);
        setter.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(h.get<UInt32>(3, fourcc("goin")), 0u);
        EXPECT_EQ(h.get<UInt32>(12, fourcc("goin")), 0u);
    }
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline);
}

} // namespace
} // namespace qmtest
