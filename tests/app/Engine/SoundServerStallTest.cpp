// ctest-labels: nonui
// The desktop's sound server stalls for seconds (starved on a busy machine) while a click train
// plays, in either mode: what it plays meanwhile reaches the recorder's frames and its WAV file
// late, but whole. The chain's buffers are deep enough to hold a stall shorter than their four
// seconds, so it waits for the late audio instead of putting silence in its place and then
// dropping what comes. Compared, sample for sample, with a plain recorder of the sink's monitor.
#include "RecordingChain.h"

#include "app/Engine/WavFile.h"
#include "fakes/audio/ClickPlayer.h"
#include "fakes/audio/ClickTrain.h"
#include "fakes/audio/MonitorRecorder.h"
#include "fakes/audio/PrivatePulseAudio.h"
#include "platform/log/LogCapture.h"

#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace qm;
using namespace qm::test;

TEST(SoundServerStall, AStallShorterThanTheBuffersLosesNothingOnTheWayToTheRecorder)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    struct Mode {
        const char* name;
        bool systemSound;
    };
    for (const Mode& mode : {Mode{"microphone", false}, Mode{"system sound", true}}) {
        SCOPED_TRACE(mode.name);
        bool judged = false;
        const auto trial = [&] {
            LogCapture log;
            PrivatePulseAudio pulse({"desk"});
            ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
            RecordingChain chain(pulse.server());
            if (mode.systemSound) {
                ASSERT_NO_FATAL_FAILURE(chain.switchToSystemAudio());
            }
            chain.startRecording("stall.wav");

            // Ten clicks, five seconds after a second of silence; the sound server stalls for two
            // seconds in the middle of them.
            const ClickTrain train(10, static_cast<int>(ClickTrain::kRate));
            std::vector<float> played;
            {
                MonitorRecorder reference(pulse.server());
                ClickPlayer player(pulse.server(), train);
                std::this_thread::sleep_for(std::chrono::seconds(3));
                ASSERT_TRUE(pulse.stall(2.0));
                ASSERT_TRUE(player.finish()) << "the player could not play the clicks";
                QThread::msleep(300);
                played = reference.finish();
            }
            // Audio that comes late reaches the recorder late: the recording goes on until it holds
            // as many clicks as were played (or ten seconds passed).
            const int playedClicks = train.compare(played, MonitorRecorder::kRate).found;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                if (train.compare(chain.recorded(), 16000).found >= playedClicks)
                    break;
                QThread::msleep(50);
            }
            QThread::msleep(300); // the last click's way into the file
            chain.stop();

            const ClickTrain::Report heard = train.compare(played, MonitorRecorder::kRate);
            // A trial in which the sound server itself lost a click judges nothing: it is run again.
            if (heard.found != train.clicks())
                return;
            judged = true;
            const auto expectWhole = [&](const char* what, const std::vector<float>& samples, double rate) {
                SCOPED_TRACE(what);
                const ClickTrain::Report r = train.compareWith(samples, rate, played, MonitorRecorder::kRate);
                EXPECT_EQ(r.found, heard.found);
                EXPECT_EQ(r.missing, 0);
                EXPECT_TRUE(r.numbersAgree);
                EXPECT_LT(std::fabs(r.lostSamples), 1.0) << "samples lost between the first and the last click";
                EXPECT_LT(r.worstIntervalErrorMs, 1.0) << "a gap or a stretch between two clicks";
            };
            expectWhole("frames", chain.recorded(), 16000);
            const WavFile wav = WavFile::read(chain.manager().outputFileURL());
            ASSERT_TRUE(wav.ok);
            expectWhole("WAV", wav.samples, wav.sampleRate);
            // Nor did the capture's device report a loss (what the server itself plays to the
            // desktop, silence here, may come late and be dropped to keep its delay).
            const QString capture = mode.systemSound ? QStringLiteral("Desktop Playback") : QStringLiteral("Built-in Microphone");
            for (const QString& line : log.lines())
                EXPECT_FALSE(line.startsWith(QStringLiteral("audio server: \"%1\"").arg(capture))) << line.toStdString();
        };
        for (int attempt = 0; attempt < 3 && !judged; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(trial());
        }
        ASSERT_TRUE(judged) << "the sound server itself lost clicks in every trial";
    }
}
