// ctest-labels: nonui tsan
// System sound through the real loopback driver: the router builds the multi-output device, a
// player's 1 kHz sine reaches both the speaker and the loopback device, and the recorder records it
// back from the loopback device's input.
#include "RecordedFrames.h"
#include "WavFile.h"

#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>

using namespace qm;

namespace {

constexpr double kAmplitude = 0.5;

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// The first control of `classID` the device owns (the loopback device's volume and mute controls
// share one value each way).
AudioObjectID control(AudioServer& server, AudioObjectID device, AudioClassID classID)
{
    const auto owned = global(kAudioObjectPropertyOwnedObjects);
    AudioObjectID ids[32] = {};
    UInt32 size = sizeof ids;
    if (server.getPropertyData(device, &owned, 0, nullptr, &size, ids) != 0)
        return 0;
    for (UInt32 i = 0; i < size / sizeof(AudioObjectID); ++i) {
        const auto cls = global(kAudioObjectPropertyClass);
        AudioClassID found = 0;
        UInt32 n = sizeof found;
        if (server.getPropertyData(ids[i], &cls, 0, nullptr, &n, &found) == 0 && found == classID)
            return ids[i];
    }
    return 0;
}

} // namespace

TEST(SystemAudioLoopback, TheRecorderHearsWhatThePlayerPlaysAndTheRoutingIsGivenBack)
{
    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.ioMode = IOScheduler::Mode::Manual;
    options.builtInDevices = false;
    options.bufferFrames = 512; // the cycles below are counted in 512 frames
    AudioServer server(options);
    ASSERT_GE(server.loadPlugIns(), 1) << options.plugInFolder.toStdString();
    const AudioObjectID loopback = server.deviceWithName("zelkorOutput 2ch");
    ASSERT_NE(loopback, 0u);

    auto speaker = std::make_shared<CapturingSpeaker>(HardwareDevice::Info{"Speakers", "speakers_UID", "", 0, 2});
    const AudioObjectID speakers = server.addHardwareDevice(speaker);
    const AudioObjectID mic = server.addHardwareDevice(std::make_shared<GeneratorMicrophone>(
        HardwareDevice::Info{"Built-in Microphone", "mic_UID", "", 1, 0}, GeneratorMicrophone::sine(300, 0.05f, 48000)));
    server.setDefaultDevice(false, speakers);
    server.setDefaultDevice(true, mic);

    // Route system sound, and let the delayed output switch run.
    ManualExecutor main;
    QMAudioRouter router(server, main);
    LogCapture log;
    router.switchToSystemAudio();
    main.advance(1);
    const AudioObjectID multiOutput = server.deviceWithUID("kez-Multi-Output_UID");
    ASSERT_NE(multiOutput, 0u);
    ASSERT_EQ(server.defaultDevice(false), multiOutput) << log.joined().toStdString();
    ASSERT_EQ(server.defaultDevice(true), loopback);

    // A player on the default output: a 1 kHz sine on both channels.
    const UInt32 player = server.addOutputClient(kAudioObjectSystemObject, [](const IOBuffer& b) {
        for (UInt32 i = 0; i < b.frames; ++i) {
            const auto v = Float32(kAmplitude * std::sin(2 * M_PI * 1000 * (b.sampleTime + i) / b.sampleRate));
            for (UInt32 c = 0; c < b.channels; ++c)
                b.data[i * b.channels + c] += v;
        }
    });
    ASSERT_NE(player, 0u);

    // The recorder over the server's default input, through the manager as in an interview.
    QTemporaryDir temp;
    Paths paths(temp.filePath("Documents"));
    DeviceAudioQueueFactory queues([&] { return std::make_unique<ServerInputSource>(server); });
    QMRecorderManager manager(queues, main, paths);
    FrameSink frames;
    manager.setAudioDataSubject([&](const QByteArray& frame) { frames.take(frame); });
    manager.startRecording("loopback.wav");
    ASSERT_TRUE(manager.recorder().isStarted());

    // Half a second of IO (512-frame cycles at 48 kHz), then the last quarter second is measured.
    auto play = [&](std::size_t seconds16k) {
        const std::size_t from = frames.size();
        const int cycles = int(std::ceil(seconds16k * 48000.0 / 16000 / 512)) + 8;
        server.runCycles(cycles);
        const std::size_t want = from + seconds16k - 16 * 40; // allow for the resampler's delay
        EXPECT_TRUE(frames.waitFor(want));
        return frames.range(want - 4000, want);
    };

    const auto full = play(8000);
    EXPECT_NEAR(rms(full), kAmplitude / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(frequency(full, 16000), 1000, 3);

    // The speaker behind the multi-output device got the same sine.
    const auto played = speaker->captured();
    ASSERT_GT(played.size(), 2u * 8000);
    double sum = 0;
    for (std::size_t i = played.size() - 2 * 4800; i < played.size(); ++i)
        sum += double(played[i]) * played[i];
    EXPECT_NEAR(std::sqrt(sum / (2 * 4800)), kAmplitude / std::sqrt(2.0), 0.01);

    // The loopback device's volume at half the amplitude halves what is recorded; mute silences it.
    const AudioObjectID volume = control(server, loopback, kAudioVolumeControlClassID);
    const AudioObjectID mute = control(server, loopback, kAudioMuteControlClassID);
    ASSERT_NE(volume, 0u);
    ASSERT_NE(mute, 0u);
    const Float32 halfDb = Float32(20 * std::log10(0.5));
    auto decibels = global(kAudioLevelControlPropertyDecibelValue);
    ASSERT_EQ(server.setPropertyData(volume, &decibels, 0, nullptr, sizeof halfDb, &halfDb), 0);
    EXPECT_NEAR(rms(play(8000)), kAmplitude / 2 / std::sqrt(2.0), 0.01);

    const UInt32 on = 1;
    auto muteValue = global(kAudioBooleanControlPropertyValue);
    ASSERT_EQ(server.setPropertyData(mute, &muteValue, 0, nullptr, sizeof on, &on), 0);
    EXPECT_LT(rms(play(8000)), 0.001);

    server.removeClient(player);
    manager.stopRecording();
    main.runPending();
    const WavFile wav = WavFile::read(manager.outputFileURL());
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.samples.size(), frames.size()) << "the file holds every frame the subject got";

    // The restore gives the devices back.
    router.restoreDevices();
    EXPECT_EQ(server.defaultDevice(false), speakers);
    EXPECT_EQ(server.defaultDevice(true), mic);
    EXPECT_EQ(server.deviceWithUID("kez-Multi-Output_UID"), 0u);
}
