/*
 * Cycles run by hand through runCycles, and client callbacks record what they are handed for the
 * test to compare once that call returns. Signals are chosen so that a sample tells where it came
 * from: a ramp computed from the sample time, or a constant for each source. The checks follow
 * input into a client, output into a speaker, a loopback's round trip, a client moving with the
 * default device, and the timeline across a stall of the host clock. Devices and clients must be
 * added before the cycles that are to reach them.
 */
#include "ServerTestSupport.h"

#include "platform/coreaudio/HostTime.h"
#include "platform/log/LogCapture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

using namespace qm;
using namespace qm::test;

namespace {

// What an input client received, frame by frame, with the sample time of each frame.
struct Recorder {
    std::vector<std::pair<Float64, std::vector<Float32>>> frames;
    std::vector<Float64> bufferTimes;
    IOProc proc()
    {
        // The callback keeps a pointer to this recorder, so the recorder must stay where it is,
        // neither moved nor destroyed, as long as cycles can reach the client.
        return [this](const IOBuffer& b) {
            bufferTimes.push_back(b.sampleTime);
            // Samples are interleaved: frame f takes the elements from f * channels up to (f + 1)
            // * channels, so frame 3 of a stereo buffer is elements 6 and 7.
            for (UInt32 f = 0; f < b.frames; ++f)
                frames.push_back({b.sampleTime + f, std::vector<Float32>(b.data + f * b.channels,
                                                                         b.data + (f + 1) * b.channels)});
        };
    }
};

// The value depends on nothing but the time and the channel, so generator and check compute the
// same float and can be compared exactly. At t = 512 the first channel gives 0.00512 and the
// second 0.50512, so a shift in time and a swap of channels both show.
Float32 ramp(Float64 t, UInt32 channel)
{
    return static_cast<Float32>(t) / 100000.0f + (channel ? 0.5f : 0.0f);
}

} // namespace

TEST(IOCycles, AnInputClientGetsTheMicrophoneInContiguousCycles)
{
    auto server = manualServer();
    const AudioObjectID mic =
        server->addHardwareDevice(std::make_shared<GeneratorMicrophone>(deviceInfo("Mic", "mic", 2, 0), ramp));
    Recorder r;
    ASSERT_NE(server->addInputClient(mic, r.proc()), 0u);
    EXPECT_TRUE(server->isRunning(mic));
    EXPECT_EQ(server->runCycles(4), 4);

    ASSERT_EQ(r.bufferTimes.size(), 4u);
    // A gap or an overlap between cycles would make this step differ from the 512 frames of a
    // buffer.
    for (std::size_t i = 1; i < r.bufferTimes.size(); ++i)
        EXPECT_EQ(r.bufferTimes[i], r.bufferTimes[i - 1] + 512);
    for (const auto& [t, samples] : r.frames)
        ASSERT_EQ(samples, (std::vector<Float32>{ramp(t, 0), ramp(t, 1)})) << "at " << t;
}

TEST(IOCycles, OutputClientsAreMixedIntoTheSpeaker)
{
    auto server = manualServer();
    auto speaker = std::make_shared<CapturingSpeaker>(deviceInfo("Speaker", "spk", 0, 2));
    const AudioObjectID id = server->addHardwareDevice(speaker);
    // Each callback adds to what the buffer holds instead of overwriting it. The sum comes to 0.25
    // + 0.5 = 0.75, and samples left over from the cycle before would push it higher.
    auto add = [](Float32 v) {
        return [v](const IOBuffer& b) {
            for (UInt32 i = 0; i < b.frames * b.channels; ++i)
                b.data[i] += v;
        };
    };
    const UInt32 a = server->addOutputClient(id, add(0.25f));
    ASSERT_NE(server->addOutputClient(id, add(0.5f)), 0u);
    server->runCycles(3);
    EXPECT_EQ(speaker->framesCaptured(), 3u * 512);
    for (Float32 s : speaker->captured())
        ASSERT_FLOAT_EQ(s, 0.75f);

    // A removed client is not called again; the last one stops the device.
    server->removeClient(a);
    // Drops the 0.75 samples of the first three cycles, so that the next check sees just the cycle
    // run after the removal.
    speaker->clear();
    server->runCycles(1);
    for (Float32 s : speaker->captured())
        ASSERT_FLOAT_EQ(s, 0.5f);
    // The client adding 0.5 is still there, so removing the other one must not have stopped the
    // device.
    EXPECT_TRUE(server->isRunning(id));
}

TEST(IOCycles, WhatIsPlayedIntoAPlugInLoopbackComesBackAtTheSameSampleTimes)
{
    auto server = manualServer(fakePlugInFolder());
    ASSERT_EQ(server->loadPlugIns(), 1);
    const AudioObjectID loop = server->deviceWithName(QStringLiteral("Fake Loopback"));
    std::vector<Float64> played;
    ASSERT_NE(server->addOutputClient(loop,
                                      [&](const IOBuffer& b) {
                                          played.push_back(b.sampleTime);
                                          // Each frame is written as a function of its own sample
                                          // time, so the reader can tell from the value alone
                                          // whether it came back at the time it was played for.
                                          for (UInt32 f = 0; f < b.frames; ++f)
                                              for (UInt32 c = 0; c < b.channels; ++c)
                                                  b.data[f * b.channels + c] = ramp(b.sampleTime + f, c);
                                      }),
              0u);
    Recorder r;
    ASSERT_NE(server->addInputClient(loop, r.proc()), 0u);
    server->runCycles(6);

    ASSERT_FALSE(played.empty());
    const Float64 firstPlayed = played.front();
    std::size_t checked = 0;
    for (const auto& [t, samples] : r.frames) {
        // Input from before the first output cycle holds nothing that was played, so it has no
        // expected value.
        if (t < firstPlayed)
            continue;
        ASSERT_EQ(samples, (std::vector<Float32>{ramp(t, 0), ramp(t, 1)})) << "at " << t;
        ++checked;
    }
    // Keeps the loop from passing by skipping everything: at least 1536 frames must have been
    // compared.
    EXPECT_GE(checked, 3u * 512);
}

TEST(IOCycles, ClientsOfTheDefaultDeviceFollowIt)
{
    auto server = manualServer();
    const AudioObjectID a = server->addHardwareDevice(std::make_shared<GeneratorMicrophone>(
        deviceInfo("Mic A", "a", 1, 0), [](Float64, UInt32) { return 1.0f; }));
    const AudioObjectID b = server->addHardwareDevice(std::make_shared<GeneratorMicrophone>(
        deviceInfo("Mic B", "b", 1, 0), [](Float64, UInt32) { return 2.0f; }));
    ASSERT_EQ(server->defaultDevice(true), a);
    std::vector<Float32> firsts;
    // The system object in place of a device means the current default. The first sample of each
    // buffer names its source: 1 for Mic A, 2 for Mic B.
    const UInt32 client =
        server->addInputClient(kAudioObjectSystemObject, [&](const IOBuffer& buf) { firsts.push_back(buf.data[0]); });
    server->runCycles(1);
    ASSERT_EQ(server->setDefaultDevice(true, b), 0);
    // The client has moved by the time setDefaultDevice returns, before another cycle runs.
    EXPECT_EQ(server->clientDevice(client), b);
    EXPECT_FALSE(server->isRunning(a)); // its last client left
    server->runCycles(1);
    EXPECT_EQ(firsts, (std::vector<Float32>{1.0f, 2.0f}));

    // The device goes away: the client waits for a default again and then moves on.
    ASSERT_TRUE(server->removeHardwareDevice(b));
    EXPECT_EQ(server->clientDevice(client), a);
}

// Cycles that come late keep their place and catch up, so an input client misses nothing; only a
// stall longer than the cycles catch up on (the process stopped) is jumped over, and the client
// then gets silence as long as the stall, so that what it records keeps its timeline. The log
// says so once.
TEST(IOCycles, LateCyclesCatchUpAndALongStallBecomesSilenceOfItsLength)
{
    struct Case {
        const char* name;
        double stallSeconds;
        bool jumped;
    };
    // The limit for catching up lies between the last two cases: 10 s must be made up in full, 30
    // s must be jumped.
    for (const Case& c : {Case{"a late cycle", 0.2, false}, Case{"seconds late", 10, false},
                          Case{"a stopped process", 30, true}}) {
        SCOPED_TRACE(c.name);
        auto server = manualServer();
        const AudioObjectID mic = server->addHardwareDevice(
            std::make_shared<GeneratorMicrophone>(deviceInfo("Mic", "mic", 1, 0), [](Float64, UInt32) { return 0.5f; }));
        std::vector<std::pair<Float64, UInt32>> buffers;
        std::vector<Float32> samples;
        ASSERT_NE(server->addInputClient(mic,
                                         [&](const IOBuffer& b) {
                                             buffers.emplace_back(b.sampleTime, b.frames);
                                             samples.insert(samples.end(), b.data, b.data + b.frames);
                                         }),
                  0u);
        LogCapture log;
        server->runCycles(3);
        mach_timebase_info_data_t tb{};
        mach_timebase_info(&tb);
        // The timebase turns ticks into nanoseconds as ticks * numer / denom, so a second is the
        // inverse: 1e9 ticks at 1/1, 24 million at 125/3.
        const double ticksPerSecond = 1e9 * tb.denom / tb.numer;
        // The clock moves on while no cycle runs, which is the stall as the server sees it.
        qm::ca::advanceManualHostTime(static_cast<uint64_t>(c.stallSeconds * ticksPerSecond));
        // Enough cycles to get past the stall: 0.2 s is 18.75 cycles, cut to 18, and the 3 more
        // cover the lost fraction and go beyond it.
        const int cycles = static_cast<int>(c.stallSeconds * 48000 / 512) + 3;
        server->runCycles(cycles);

        // One frame for every frame of the device's timeline, in order.
        for (std::size_t i = 1; i < buffers.size(); ++i)
            ASSERT_EQ(buffers[i].first, buffers[i - 1].first + buffers[i - 1].second) << "buffer " << i;
        EXPECT_GE(buffers.back().first - buffers.front().first, c.stallSeconds * 48000) << "the stall is in the timeline";
        // The microphone gives a constant 0.5, so an exact zero can only be silence put in for it.
        // With one channel, samples count as frames.
        const auto silent = static_cast<std::size_t>(std::count(samples.begin(), samples.end(), 0.0f));
        if (c.jumped) {
            // The stall need not begin or end on a cycle boundary, hence a tolerance of four
            // cycles, 2048 frames out of 1,440,000.
            EXPECT_NEAR(static_cast<double>(silent), c.stallSeconds * 48000, 512 * 4) << "silence as long as the stall";
            EXPECT_EQ(log.lines().filter("stalled").size(), 1) << log.joined().toStdString();
        } else {
            EXPECT_EQ(silent, 0u) << "every frame the device had is delivered";
            EXPECT_EQ(log.lines().filter("stalled").size(), 0) << log.joined().toStdString();
        }
    }
}
