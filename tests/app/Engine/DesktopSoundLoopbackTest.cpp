// ctest-labels: nonui
// System sound from the desktop: with a PulseAudio daemon of the test's own standing in for the
// desktop, what another program plays on the default sink reaches the recorder through the
// router's multi-output device and the loopback driver, is not played back to the desktop (no
// echo), and once the routing is given back the desktop's playback is no longer read; in an
// interview, what the desktop plays is what the speech service hears.
#include "RecordedFrames.h"
#include "WavFile.h"

#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "fakes/audio/PrivatePulseAudio.h"
#include "fakes/speech/FakeSpeechService.h"
#include "fakes/speech/SpeechTestSupport.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>

using namespace qm;
using namespace qm::test;

namespace {

constexpr double kAmplitude = 0.5;
constexpr std::size_t kFrame = 320; // samples of one 640-byte frame at 16 kHz

// The median level of the frames: a frame hurt by a late cycle on a busy machine does not move it.
double medianLevel(const std::vector<int16_t>& s)
{
    std::vector<double> levels;
    for (std::size_t i = 0; i + kFrame <= s.size(); i += kFrame)
        levels.push_back(level(s.data() + i, kFrame));
    if (levels.empty())
        return 0;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

double loudestFrame(const std::vector<int16_t>& s)
{
    double loudest = 0;
    for (std::size_t i = 0; i + kFrame <= s.size(); i += kFrame)
        loudest = std::max(loudest, level(s.data() + i, kFrame));
    return loudest;
}

// The median of the frames' own frequencies: a frame with a gap from a late cycle does not move it.
double medianFrequency(const std::vector<int16_t>& s, double rate)
{
    std::vector<double> f;
    for (std::size_t i = 0; i + kFrame <= s.size(); i += kFrame)
        f.push_back(frequency(std::vector<int16_t>(s.begin() + std::ptrdiff_t(i), s.begin() + std::ptrdiff_t(i + kFrame)), rate));
    if (f.empty())
        return 0;
    std::nth_element(f.begin(), f.begin() + std::ptrdiff_t(f.size() / 2), f.end());
    return f[f.size() / 2];
}

// Waits (up to ten seconds: the desktop wakes an idle sink in its own time) for a frame that is
// louder than `above`, or quieter than `below`.
bool waitForFrame(FrameSink& frames, double above, double below)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const auto f = frames.next(kFrame);
        if (f.size() < kFrame)
            return false;
        const double l = level(f.data(), kFrame);
        if (l > above || l < below)
            return true;
    }
    return false;
}

bool eventually(const std::function<bool()>& condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > 5000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

TEST(DesktopSoundLoopback, WhatTheDesktopPlaysIsRecordedWithoutEchoUntilTheRoutingIsGivenBack)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    PrivatePulseAudio pulse({"desk"});
    ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();

    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.desktopServer = pulse.server();
    AudioServer server(options);
    ASSERT_GE(server.loadPlugIns(), 1) << options.plugInFolder.toStdString();
    const AudioObjectID builtInOutput = server.deviceWithName("Built-in Output");
    ASSERT_EQ(server.defaultDevice(false), builtInOutput);
    EXPECT_EQ(server.desktopPlaybackDevice(), 0u);
    EXPECT_EQ(pulse.recordStreamsOn("desk.monitor"), 0) << "the desktop's playback is read only while routed";

    // System sound, as the start page routes it.
    ManualExecutor main;
    QMAudioRouter router(server, main);
    LogCapture log;
    router.switchToSystemAudio();
    main.advance(1);
    const AudioObjectID multiOutput = server.deviceWithUID("kez-Multi-Output_UID");
    ASSERT_NE(multiOutput, 0u);
    ASSERT_EQ(server.defaultDevice(false), multiOutput) << log.joined().toStdString();
    EXPECT_EQ(server.desktopPlaybackDevice(), multiOutput);
    EXPECT_TRUE(eventually([&] { return pulse.recordStreamsOn("desk.monitor") == 1; }));

    // The recorder over the default input, as in an interview.
    QTemporaryDir temp;
    Paths paths(temp.filePath("Documents"));
    DeviceAudioQueueFactory queues([&] { return std::make_unique<ServerInputSource>(server); });
    QMRecorderManager manager(queues, main, paths);
    FrameSink frames;
    manager.setAudioDataSubject([&](const QByteArray& frame) { frames.take(frame); });
    manager.startRecording("desktop.wav");
    ASSERT_TRUE(manager.recorder().isStarted());

    // Another program plays a 1 kHz tone on the desktop's default sink.
    pulse.play(1000, kAmplitude, 2.0);
    ASSERT_TRUE(waitForFrame(frames, 0.1, -1)) << "the tone never reached the recorder";
    std::size_t toneFrom = 0;
    const auto tone = frames.next(8000, &toneFrom);
    EXPECT_NEAR(medianLevel(tone), kAmplitude / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(medianFrequency(tone, 16000), 1000, 10);

    // The tone ends; were it played back to the desktop's sink it would come round again and
    // again through the monitor. Once a tenth of a second was silent, it stays silent.
    ASSERT_TRUE(pulse.waitPlayed());
    int silentFrames = 0;
    for (int i = 0; i < 500 && silentFrames < 5; ++i) {
        const auto f = frames.next(kFrame);
        silentFrames = f.size() == kFrame && level(f.data(), kFrame) < 0.01 ? silentFrames + 1 : 0;
    }
    ASSERT_EQ(silentFrames, 5) << "the tone never ended";
    EXPECT_LT(loudestFrame(frames.next(8000)), 0.01) << "the desktop's playback came back: an echo";

    manager.stopRecording();
    main.runPending();
    const WavFile wav = WavFile::read(manager.outputFileURL());
    ASSERT_TRUE(wav.ok);
    const auto recorded = frames.all();
    ASSERT_EQ(wav.samples.size(), recorded.size()) << "the file holds every frame the subject got";
    // The file holds the same tone as the frames, sample for sample.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < tone.size(); ++i)
        differing += std::fabs(wav.samples[toneFrom + i] - tone[i] / 32768.0) > 2.0 / 32768 ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "the tone is in the file as the frames carried it";

    // The routing is given back: the desktop's playback is no longer read.
    router.restoreDevices();
    EXPECT_EQ(server.defaultDevice(false), builtInOutput);
    EXPECT_EQ(server.desktopPlaybackDevice(), 0u);
    EXPECT_TRUE(eventually([&] { return pulse.recordStreamsOn("desk.monitor") == 0; }));
}

// An interview in system-sound mode: the recorder's frames go to the speech service, so what
// another program plays on the desktop is what the service hears, and its text comes back.
TEST(DesktopSoundLoopback, WhatTheDesktopPlaysReachesTheSpeechServiceAndItsTextComesBack)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    speechTestApp(); // before anything that starts a Qt thread
    PrivatePulseAudio pulse({"desk"});
    ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.desktopServer = pulse.server();
    AudioServer server(options);
    ASSERT_GE(server.loadPlugIns(), 1) << options.plugInFolder.toStdString();
    ManualExecutor main;
    QMAudioRouter router(server, main);
    router.switchToSystemAudio();
    main.advance(1);
    ASSERT_NE(server.desktopPlaybackDevice(), 0u);

    QTemporaryDir temp;
    Paths paths(temp.filePath("Documents"));
    DeviceAudioQueueFactory queues([&] { return std::make_unique<ServerInputSource>(server); });
    QMRecorderManager manager(queues, main, paths);
    FakeSpeechService service;
    auto tool = SpeechRecognitionTool::create(QStringLiteral("token-1"), QStringLiteral("eastasia"),
        SpeechRecognitionTool::Collaborators{&main, &manager, service.endpointBase(), {}});
    QStringList results;
    tool->onResultCallback = [&](const QString& text) { results.append(text); };
    tool->method = 0;
    tool->startRecognition(QStringLiteral("zh-CN"));
    manager.setAudioDataSubject([weak = std::weak_ptr(tool)](const QByteArray& frame) {
        if (auto t = weak.lock())
            t->pushAudio(frame);
    });
    tool->isRecognizing = true;
    manager.startRecording("desktop.wav");
    ASSERT_TRUE(manager.recorder().isStarted());

    pulse.play(1000, kAmplitude, 2.0);
    // Half a second of the tone reaches the service, at its level and pitch.
    const auto received = [&] {
        const QByteArray pcm = service.receivedPcm();
        const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
        return std::vector<int16_t>(s, s + pcm.size() / 2);
    };
    std::size_t onset = 0;
    ASSERT_TRUE(service.waitUntil([&] {
        const auto pcm = received();
        for (onset = 0; onset + kFrame <= pcm.size(); onset += kFrame)
            if (level(pcm.data() + onset, kFrame) > 0.1)
                return pcm.size() >= onset + 2 * kFrame + 8000;
        return false;
    })) << "the tone never reached the speech service";
    const auto pcm = received();
    const std::vector<int16_t> tone(pcm.begin() + std::ptrdiff_t(onset + 2 * kFrame),
                                    pcm.begin() + std::ptrdiff_t(onset + 2 * kFrame + 8000));
    EXPECT_NEAR(medianLevel(tone), kAmplitude / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(medianFrequency(tone, 16000), 1000, 10);

    service.sendPhrase(QStringLiteral("你好。"));
    EXPECT_TRUE(spinUntil([&] {
        main.runPending();
        return !results.isEmpty();
    })) << "no text came back";
    EXPECT_EQ(results, QStringList{QStringLiteral("你好。")});

    tool->stopRecognition();
    manager.stopRecording();
    main.runPending();
    router.restoreDevices();
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}
