// ctest-labels: nonui serial
// On a busy machine (processes spinning on twice as many cores as it has) nothing the desktop
// delivers is lost on its way to the recorder, in either mode: a numbered click train played into
// a PulseAudio daemon of the test's own arrives with every click, in order, and with every sample
// between them (the clicks are as many samples apart as the sound server played them: a plain
// recorder of the sink's monitor says what that was, since the test's daemon is an ordinary
// process that, starved, can itself skip a piece of what it plays). The assertions are about the
// samples alone, not about when they came.
#include "RecordingChain.h"

#include "fakes/audio/ClickPlayer.h"
#include "fakes/audio/ClickTrain.h"
#include "fakes/audio/CpuLoad.h"
#include "fakes/audio/MonitorRecorder.h"
#include "fakes/audio/PrivatePulseAudio.h"

#include <QThread>
#include <gtest/gtest.h>

#include <vector>

using namespace qm;
using namespace qm::test;

TEST(CaptureUnderLoad, EverySampleOfTheDesktopReachesTheRecorderInBothModes)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    struct Mode {
        const char* name;
        bool systemSound;
    };
    for (const Mode& mode : {Mode{"microphone", false}, Mode{"system sound", true}}) {
        SCOPED_TRACE(mode.name);
        PrivatePulseAudio pulse({"desk"});
        ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
        RecordingChain chain(pulse.server());
        if (mode.systemSound) {
            ASSERT_NO_FATAL_FAILURE(chain.switchToSystemAudio());
        }
        chain.startRecording("load.wav");

        // Ten clicks, five seconds, all of them played while the machine is busy.
        const ClickTrain train(10, static_cast<int>(ClickTrain::kRate));
        std::vector<float> played;
        {
            MonitorRecorder reference(pulse.server());
            {
                CpuLoad load(CpuLoad::twiceTheCores());
                ClickPlayer player(pulse.server(), train);
                ASSERT_TRUE(player.finish()) << "the player could not play the clicks";
            }
            QThread::msleep(300); // the last click's way through the chain
            played = reference.finish();
        }
        chain.stop();

        const ClickTrain::Report heard = train.compare(played, MonitorRecorder::kRate);
        SCOPED_TRACE(::testing::Message() << "the sound server itself played " << heard.found << " clicks, "
                                          << heard.lostSamples << " samples short");
        ASSERT_GE(heard.found, 2) << "the sound server played too little to compare with";
        const ClickTrain::Report r = train.compareWith(chain.recorded(), 16000, played, MonitorRecorder::kRate);
        EXPECT_EQ(r.found, heard.found);
        EXPECT_EQ(r.missing, 0);
        EXPECT_TRUE(r.numbersAgree);
        EXPECT_LT(std::fabs(r.lostSamples), 1.0) << "samples lost between the first and the last click";
        EXPECT_LT(r.worstIntervalErrorMs, 1.0) << "a gap or a stretch between two clicks";
    }
}
