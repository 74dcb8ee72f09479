// The two loopback driver builds, loaded from the build's plug-in folder by the real server code.
#include "ServerTestSupport.h"

#include "platform/dispatch/ManualExecutor.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

#ifdef QM_HAVE_ZELKOR

namespace {

// Tells the two builds apart in serverObjectID(), reloadPlugIn() and plugIn(); the strings must
// match the builds' own spelling exactly.
const QString kOutputID = QStringLiteral("audio.zelkor.OutputVoidwell");
const QString kInputID = QStringLiteral("audio.zelkor.IntputVoidwell");

// Each test makes its own server here and calls loadPlugIns() itself, which leaves room to add a
// hardware device before the plug-ins load.
std::unique_ptr<AudioServer> driverServer()
{
    return manualServer(QStringLiteral(QM_DRIVER_PLUGIN_FOLDER));
}

// The size sent is that of T, so callers spell T out: a decibel value left as a double expression
// would go out as 8 bytes instead of the 4 of a Float32.
template <class T>
OSStatus setProperty(AudioServer& s, AudioObjectID obj, AudioObjectPropertySelector sel, T value)
{
    const AudioObjectPropertyAddress a{sel, kAudioObjectPropertyScopeGlobal, 0};
    return s.setPropertyData(obj, &a, 0, nullptr, sizeof value, &value);
}

// Every sample follows from its absolute sample time, so a frame can be checked without keeping
// what was played. At t = 50000 left is 0.5 and right is -0.25; the different sign and slope
// reveal swapped channels.
Float32 ramp(Float64 t, UInt32 channel)
{
    return channel ? -static_cast<Float32>(t) / 200000.0f : static_cast<Float32>(t) / 100000.0f;
}

// Keeps the raw pointer, so the vector must outlive the client. It receives the start time of each
// cycle, which makes front() the first sample time that carries the ramp.
IOProc playRamp(std::vector<Float64>* times = nullptr)
{
    return [times](const IOBuffer& b) {
        if (times)
            times->push_back(b.sampleTime);
        // Adds to the buffer instead of overwriting it, so whatever is already mixed there stays.
        for (UInt32 f = 0; f < b.frames; ++f)
            for (UInt32 c = 0; c < b.channels; ++c)
                b.data[f * b.channels + c] += ramp(b.sampleTime + f, c);
    };
}

// Records input frames with their sample times for checking after the cycles. The callback from
// proc() holds a pointer to this object, so it must not move or go away while cycles still reach
// the client.
struct Heard {
    std::vector<std::pair<Float64, std::vector<Float32>>> frames;
    IOProc proc()
    {
        return [this](const IOBuffer& b) {
            // Copies one whole frame: with two channels, frame 3 takes data[6] and data[7].
            for (UInt32 f = 0; f < b.frames; ++f)
                frames.push_back({b.sampleTime + f, {b.data + f * b.channels, b.data + (f + 1) * b.channels}});
        };
    }
    // Frames at or after `from`, each compared with the ramp scaled by `gain`; returns how many.
    std::size_t check(Float64 from, Float32 gain) const
    {
        std::size_t n = 0;
        for (const auto& [t, s] : frames) {
            // Input heard before the first played frame holds no ramp, so callers pass
            // played.front() to leave it out.
            if (t < from)
                continue;
            // The tolerance is below one frame's step even at half gain (5e-6 left, 2.5e-6 right),
            // so audio shifted by a single frame fails.
            EXPECT_NEAR(s.at(0), gain * ramp(t, 0), 1e-6) << "left at " << t;
            EXPECT_NEAR(s.at(1), gain * ramp(t, 1), 1e-6) << "right at " << t;
            // Stops at the first mismatch instead of reporting tens of thousands. HasFailure()
            // covers the whole test, so an earlier failure elsewhere also ends the count here;
            // callers compare the count so that an empty recording cannot pass.
            if (::testing::Test::HasFailure())
                return n;
            ++n;
        }
        return n;
    }
};

} // namespace

TEST(ZelkorDriver, BothBuildsLoadWithTheirOwnDevicesAndState)
{
    auto server = driverServer();
    ASSERT_EQ(server->loadPlugIns(), 2);
    const AudioObjectID out = server->deviceWithName(QStringLiteral("zelkorOutput 2ch"));
    const AudioObjectID in = server->deviceWithName(QStringLiteral("zelkorInput 2ch"));
    ASSERT_NE(out, 0u);
    ASSERT_NE(in, 0u);
    // The hidden second devices are not listed, but their UIDs lead to them.
    auto listed = server->devices();
    // Sorted on both sides, so the test does not depend on the order in which the server lists
    // devices.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<AudioObjectID>{std::min(out, in), std::max(out, in)}));
    const AudioObjectID hidden = server->deviceWithUID(QStringLiteral("zelkorOutput2ch_2_UID"));
    EXPECT_NE(hidden, 0u);
    // A hidden device can be reached by UID only; the lookup by name has to give 0.
    EXPECT_EQ(server->deviceWithName(QStringLiteral("zelkorOutput 2ch 2")), 0u);
    EXPECT_EQ(server->deviceDescription(out).inputChannels, 2u);
    EXPECT_EQ(server->deviceDescription(out).outputChannels, 2u);
    EXPECT_EQ(server->deviceDescription(out).sampleRate, 48000.0);

    // Loaded RTLD_LOCAL: muting one build leaves the other alone.
    const AudioObjectID outMute = server->serverObjectID(kOutputID, 9);
    // The same plug-in object number is asked for in both builds, and the server has to map it to
    // two different IDs. Without that, the mute check below would read back the object it had just
    // set.
    const AudioObjectID inMute = server->serverObjectID(kInputID, 9);
    ASSERT_TRUE(outMute && inMute && outMute != inMute);
    ASSERT_EQ(setProperty<UInt32>(*server, outMute, kAudioBooleanControlPropertyValue, 1), 0);
    EXPECT_EQ(readProperty<UInt32>(*server, outMute, kAudioBooleanControlPropertyValue), 1u);
    EXPECT_EQ(readProperty<UInt32>(*server, inMute, kAudioBooleanControlPropertyValue), 0u);
}

TEST(ZelkorDriver, PlayedAudioComesBackAcrossTheRingsWrapOnBothDevices)
{
    auto server = driverServer();
    ASSERT_EQ(server->loadPlugIns(), 2);
    const AudioObjectID out = server->deviceWithName(QStringLiteral("zelkorOutput 2ch"));
    const AudioObjectID second = server->deviceWithUID(QStringLiteral("zelkorOutput2ch_2_UID"));
    // Only the first device is played to, while both it and the hidden one are recorded, so
    // onSecond passes only if the two share the audio.
    std::vector<Float64> played;
    ASSERT_NE(server->addOutputClient(out, playRamp(&played)), 0u);
    Heard onSame, onSecond;
    ASSERT_NE(server->addInputClient(out, onSame.proc()), 0u);
    ASSERT_NE(server->addInputClient(second, onSecond.proc()), 0u);

    server->runCycles(140); // 140 * 512 frames: past the end of the 65536-frame ring
    ASSERT_FALSE(played.empty());
    // 140 cycles give 71680 frames, 6144 more than the ring holds. More than 65536 checked frames
    // means that some slots were used twice; a stale sample there would be off by 0.65536 on the
    // left.
    EXPECT_GT(onSame.check(played.front(), 1.0f), 65536u);
    EXPECT_GT(onSecond.check(played.front(), 1.0f), 65536u);

    // Volume and mute act on what is read.
    const AudioObjectID volume = server->serverObjectID(kOutputID, 8);
    // 20 * log10(0.5) is about -6.02 dB, a gain of one half, which is the factor given to
    // half.check() below.
    ASSERT_EQ(setProperty<Float32>(*server, volume, kAudioLevelControlPropertyDecibelValue,
                                   static_cast<Float32>(20 * std::log10(0.5))),
              0);
    // A new recorder sees only frames read after the volume change, so its check can start from
    // time 0.
    Heard half;
    const UInt32 c = server->addInputClient(out, half.proc());
    server->runCycles(4);
    EXPECT_GT(half.check(0, 0.5f), 0u);
    server->removeClient(c);
    ASSERT_EQ(setProperty<UInt32>(*server, server->serverObjectID(kOutputID, 6), kAudioBooleanControlPropertyValue, 1), 0);
    Heard muted;
    server->addInputClient(out, muted.proc());
    server->runCycles(2);
    // The ramp client is still playing, so exact zeros here come from the mute and not from a lack
    // of input.
    for (const auto& [t, s] : muted.frames)
        ASSERT_EQ(s, (std::vector<Float32>{0, 0})) << t;
}

TEST(ZelkorDriver, TheAcquiredFlagSurvivesAReloadAndItsNoticeRescansTheDevices)
{
    auto server = driverServer();
    ASSERT_EQ(server->loadPlugIns(), 2);
    const AudioObjectID box = server->serverObjectID(kOutputID, 2);
    ASSERT_EQ(setProperty<UInt32>(*server, box, kAudioBoxPropertyAcquired, 0), 0);
    // The rescan hangs on the plug-in's notice, and that notice waits on this queue until it is
    // run by hand.
    server->driverQueue()->runPending(); // the plug-in announces its device list from a task
    EXPECT_EQ(server->deviceWithName(QStringLiteral("zelkorOutput 2ch")), 0u);
    EXPECT_NE(server->deviceWithName(QStringLiteral("zelkorInput 2ch")), 0u);

    // The device must still be absent from the newly loaded module, which shows that the flag was
    // stored outside it.
    ASSERT_TRUE(server->reloadPlugIn(kOutputID));
    EXPECT_EQ(server->deviceWithName(QStringLiteral("zelkorOutput 2ch")), 0u);
    // Looked up again instead of reusing box, which was obtained before the reload.
    const AudioObjectID reloadedBox = server->serverObjectID(kOutputID, 2);
    EXPECT_EQ(readProperty<UInt32>(*server, reloadedBox, kAudioBoxPropertyAcquired), 0u);

    ASSERT_EQ(setProperty<UInt32>(*server, reloadedBox, kAudioBoxPropertyAcquired, 1), 0);
    server->driverQueue()->runPending();
    EXPECT_NE(server->deviceWithName(QStringLiteral("zelkorOutput 2ch")), 0u);
}

TEST(ZelkorDriver, ASampleRateChangeIsPerformedByTheServerWhileIORuns)
{
    auto server = driverServer();
    ASSERT_EQ(server->loadPlugIns(), 2);
    const AudioObjectID out = server->deviceWithName(QStringLiteral("zelkorOutput 2ch"));
    const AudioObjectID second = server->deviceWithUID(QStringLiteral("zelkorOutput2ch_2_UID"));
    std::vector<Float64> rates;
    ASSERT_NE(server->addInputClient(out, [&](const IOBuffer& b) { rates.push_back(b.sampleRate); }), 0u);
    server->runCycles(2);

    // Success only means that the request was taken: the rate still reads 48000 until the queued
    // task has asked the host and the server has performed the change.
    ASSERT_EQ(setProperty<Float64>(*server, out, kAudioDevicePropertyNominalSampleRate, 44100.0), 0);
    EXPECT_EQ(readProperty<Float64>(*server, out, kAudioDevicePropertyNominalSampleRate), 48000.0);
    server->driverQueue()->runPending(); // the plug-in's request arrives from its task
    ASSERT_EQ(server->plugIn(kOutputID)->host().pendingConfigurationChanges().size(), 1u);
    EXPECT_EQ(server->performConfigurationChanges(), 1);
    EXPECT_TRUE(server->plugIn(kOutputID)->host().pendingConfigurationChanges().empty());

    EXPECT_EQ(readProperty<Float64>(*server, out, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_EQ(server->deviceDescription(out).sampleRate, 44100.0);
    EXPECT_EQ(server->deviceDescription(second).sampleRate, 44100.0); // both devices share one rate
    EXPECT_TRUE(server->isRunning(out));
    server->runCycles(2);
    // Two cycles before the change and two after; exactly four calls show that the client stayed
    // attached and that the change itself ran no extra cycle.
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_EQ(rates.back(), 44100.0);
}

TEST(ZelkorDriver, AMultiOutputDeviceOverTheLoopbackFeedsTheDefaultInputAndTheSpeaker)
{
    auto server = driverServer();
    auto speaker = std::make_shared<CapturingSpeaker>(deviceInfo("Built-in Output", "spk", 0, 2));
    const AudioObjectID spk = server->addHardwareDevice(speaker);
    // The speaker is added first and the plug-ins second, so both sub-devices exist before the
    // aggregate names them by UID.
    ASSERT_EQ(server->loadPlugIns(), 2);
    const AudioObjectID loop = server->deviceWithName(QStringLiteral("zelkorOutput 2ch"));

    CFMutableDictionaryRef first = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(first, CFSTR("uid"), CFSTR("zelkorOutput2ch_UID"));
    // The loopback is the master clock named below, so it needs no drift correction; the speaker
    // runs on its own clock and gets it.
    CFDictionarySetValue(first, CFSTR("drift"), kCFBooleanFalse);
    CFMutableDictionaryRef secondSub = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(secondSub, CFSTR("uid"), CFSTR("spk"));
    CFDictionarySetValue(secondSub, CFSTR("drift"), kCFBooleanTrue);
    const void* subs[] = {first, secondSub};
    CFArrayRef array = CFArrayCreate(nullptr, subs, 2, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef desc = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(desc, CFSTR("name"), CFSTR("kez Multi-Output"));
    CFDictionarySetValue(desc, CFSTR("uid"), CFSTR("kez-Multi-Output_UID"));
    CFDictionarySetValue(desc, CFSTR("subdevices"), array);
    CFDictionarySetValue(desc, CFSTR("master"), CFSTR("zelkorOutput2ch_UID"));
    // Stacked makes this a multi-output device: both sub-devices receive the same two channels
    // instead of being joined into four.
    CFDictionarySetValue(desc, CFSTR("stacked"), kCFBooleanTrue);
    AudioObjectID multi = 0;
    ASSERT_EQ(server->createAggregateDevice(desc, &multi), 0);
    // The collections use the CFType callbacks and retain what they hold, so the test drops only
    // its own references, once the create call has returned.
    for (CFTypeRef r : {CFTypeRef(first), CFTypeRef(secondSub), CFTypeRef(array), CFTypeRef(desc)})
        CFRelease(r);

    // True selects the default input and false the default output. The clients below attach to the
    // system object and so reach the loopback and the aggregate through these defaults.
    ASSERT_EQ(server->setDefaultDevice(true, loop), 0);
    ASSERT_EQ(server->setDefaultDevice(false, multi), 0);
    Heard heard;
    ASSERT_NE(server->addInputClient(kAudioObjectSystemObject, heard.proc()), 0u);
    std::vector<Float64> played;
    ASSERT_NE(server->addOutputClient(kAudioObjectSystemObject, playRamp(&played)), 0u);
    server->runCycles(10);

    // Ten cycles give 5120 frames; asking for more than 2048 leaves room for input that was heard
    // before the first played frame came round.
    EXPECT_GT(heard.check(played.front(), 1.0f), 4u * 512);
    EXPECT_EQ(speaker->framesCaptured(), 10u * 512);
    const auto captured = speaker->captured();
    const Float64 t0 = speaker->firstSampleTime();
    // Captured samples are interleaved pairs, matched by position from the first played frame: f =
    // 1 compares captured[2] and captured[3] with the ramp at played.front() + 1.
    for (std::size_t f = 0; f < captured.size() / 2; ++f) {
        ASSERT_FLOAT_EQ(captured[2 * f], ramp(played.front() + f, 0)) << f;
        ASSERT_FLOAT_EQ(captured[2 * f + 1], ramp(played.front() + f, 1)) << f;
    }
    (void)t0;
    (void)spk;
    ASSERT_EQ(server->destroyAggregateDevice(multi), 0);
    // With the aggregate gone, the default output must fall back to the speaker, not to the
    // loopback, which has output channels too.
    EXPECT_EQ(server->defaultDevice(false), spk);
}

#else

// Reports a skip, so that a build without the driver shows up in the results instead of silently
// having fewer tests.
TEST(ZelkorDriver, NeedsTheDriverBuild)
{
    GTEST_SKIP() << "the loopback driver is not part of this build";
}

#endif
