// ctest-labels: nonui
// With a PulseAudio daemon of the test's own standing in for the desktop: once an interview is
// closed, in either mode and with the modes in turn, no capture of the desktop stays open, so that
// the desktop's microphone indicator goes off.
#include "SessionFixture.h"

#include "fakes/audio/PrivatePulseAudio.h"

using qm::test::PrivatePulseAudio;

class DesktopInterview : public SessionFixture {
protected:
    DesktopInterview()
    {
        if (!pulse.isRunning())
            return;
        qm::AudioServer::Options options;
        options.plugInFolder = qm::AudioServer::defaultPlugInFolder();
        options.desktopServer = pulse.server();
        desktop = std::make_unique<qm::AudioServer>(options);
        desktop->loadPlugIns();
        // The recorder and the router work on the desktop's server instead of the synthetic one.
        recorder.reset();
        router.reset();
        queues = std::make_unique<qm::DeviceAudioQueueFactory>(
            [this] { return std::make_unique<qm::ServerInputSource>(*desktop); });
        recorder = std::make_unique<QMRecorderManager>(*queues, main, paths);
        router = std::make_unique<QMAudioRouter>(*desktop, main);
    }
    ~DesktopInterview() override
    {
        session.reset();
        drain();
        recorder.reset();
        router.reset();
        desktop.reset();
    }
    // Captures of the desktop's sink, which is also its default source.
    int captures() const { return pulse.recordStreamsOn(QStringLiteral("desk.monitor")); }

    PrivatePulseAudio pulse{{QStringLiteral("desk")}};
    std::unique_ptr<qm::AudioServer> desktop;
};

TEST_F(DesktopInterview, NoCaptureOfTheDesktopStaysOpenAfterAnInterviewInEitherMode)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
    qint64 historyId = 0;
    for (const bool systemSound : {true, false, true}) {
        SCOPED_TRACE(systemSound ? "system sound" : "microphone");
        if (systemSound) {
            router->switchToSystemAudio();
            main.advance(1);
            ASSERT_NE(desktop->desktopPlaybackDevice(), 0u) << "the desktop's playback is routed";
        }
        makeSession(1, 0, ++historyId);
        startListening();
        ASSERT_TRUE(pump([&] { return captures() > 0; })) << "the interview records from the desktop";

        session->beginClosing();
        ASSERT_TRUE(pump([&] { return !recorder->recorder().isStarted() && !desktop->desktopPlaybackDevice(); }))
            << "the recorder stops and the routing goes back";
        main.advance(InterviewSession::savingSeconds + InterviewSession::showMainDelaySeconds);
        EXPECT_TRUE(pump([&] { return captures() == 0; })) << captures() << " captures of the desktop still open";
        session.reset();
        drain();
    }
}
