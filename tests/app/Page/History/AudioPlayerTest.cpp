// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/History/MediaPlayback.h"
#include "app/Page/History/MediaPlaybackModule.h"
#include "fakes/audio/MonitorRecorder.h"
#include "fakes/audio/PrivatePulseAudio.h"
#include "platform/log/LogCapture.h"
#include "platform/audiotoolbox/AudioFileWriter.h"
#include "platform/audiotoolbox/AudioPcmBuffer.h"

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using State = MediaPlayback::State;

// A recording as the recorder makes one: a second of silence, then a tone whose pitch changes
// every second, so that what a listener hears tells which second of the file it is.
namespace stepped {
constexpr double lead = 1.0;
constexpr int steps = 4;
constexpr double rate = 16000;

double frequency(int step)
{
    return 500 + 250 * step;
}

std::vector<float> recording()
{
    std::vector<float> samples(std::size_t((lead + steps) * rate));
    for (std::size_t i = std::size_t(lead * rate); i < samples.size(); ++i) {
        const double t = double(i) / rate - lead;
        samples[i] = 0.3f * float(std::sin(2 * M_PI * frequency(int(t)) * t));
    }
    return samples;
}

// What a listener heard in `monitor` from sample `from` on: when the sound began (seconds after
// `from`, negative when it never did) and, for each tenth of a second from there, the step whose
// pitch it held (-1 where it was silent).
struct Heard {
    double onset = -1;
    std::vector<int> tenths;

    // The steps in the order heard, each with the tenths it was heard for ("0x10 1x10 ...").
    std::vector<std::pair<int, int>> runs() const
    {
        std::vector<std::pair<int, int>> out;
        for (int step : tenths) {
            if (step < 0)
                continue;
            if (out.empty() || out.back().first != step)
                out.emplace_back(step, 0);
            ++out.back().second;
        }
        return out;
    }
    std::string describe() const
    {
        std::string text = "sound from " + std::to_string(onset) + " s:";
        for (const auto& [step, count] : runs())
            text += " " + std::to_string(step) + "x" + std::to_string(count);
        return text;
    }
};

Heard listen(const std::vector<float>& monitor, std::size_t from, double monitorRate)
{
    const auto window = std::size_t(monitorRate / 10);
    const auto loud = [&](std::size_t at) {
        double energy = 0;
        for (std::size_t i = at; i < at + window; ++i)
            energy += double(monitor[i]) * monitor[i];
        return energy / double(window) > 0.01 * 0.01;
    };
    Heard heard;
    std::size_t start = from;
    while (start + window <= monitor.size() && !loud(start))
        start += window / 10;
    if (start + window > monitor.size())
        return heard;
    heard.onset = double(start - from) / monitorRate;
    for (std::size_t at = start; at + window <= monitor.size(); at += window) {
        if (!loud(at)) {
            heard.tenths.push_back(-1);
            continue;
        }
        // The strongest of the steps' pitches (Goertzel).
        int best = -1;
        double bestPower = 0;
        for (int step = 0; step < steps; ++step) {
            const double coefficient = 2 * std::cos(2 * M_PI * frequency(step) / monitorRate);
            double s1 = 0, s2 = 0;
            for (std::size_t i = at; i < at + window; ++i) {
                const double s0 = monitor[i] + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            if (power > bestPower) {
                bestPower = power;
                best = step;
            }
        }
        heard.tenths.push_back(best);
    }
    return heard;
}
} // namespace stepped

class AudioPlayerTest : public HistoryFixture {
protected:
    // A 32-bit float, 16 kHz mono recording of `samples`, written by the recorder's own writer.
    void writeRecording(const QString& name, const std::vector<float>& samples)
    {
        qm::AudioPcmFormat format;
        QString error;
        auto writer = qm::AudioFileWriter::create(documents.filePath(name + QStringLiteral(".wav")), format, &error);
        ASSERT_TRUE(writer) << error.toStdString();
        const auto frames = uint32_t(samples.size());
        auto buffer = qm::AudioPcmBuffer::create(format, frames);
        ASSERT_TRUE(buffer);
        buffer->setFrameLength(frames);
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
        ASSERT_TRUE(writer->write(*buffer, &error)) << error.toStdString();
    }

    // `seconds` of a 440 Hz tone.
    void writeRecording(const QString& name, double seconds)
    {
        std::vector<float> samples(std::size_t(seconds * 16000));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / 16000.0));
        writeRecording(name, samples);
    }

    // Loads `name` into a bar and waits until the media has loaded (the duration comes later).
    void load(AudioPlayerView& bar, const QString& name)
    {
        bar.loadAudio(name);
        ASSERT_NE(bar.player(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(bar.player()->duration() > 0, 10000);
    }

    // The module the application ships, as built.
    MediaPlaybackModule module { QStringLiteral(QM_MEDIA_MODULE) };
};

TEST_F(AudioPlayerTest, timesReadAsMinutesAndSecondsBelowAnHourAndWithHoursFromThere)
{
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {59.9, "00:59"}, {61, "01:01"}, {3599.9, "59:59"}, {3600, "01:00:00"}, {100000, "27:46:40"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(AudioPlayerView::formatPlaybackTime(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(AudioPlayerTest, aMissingRecordingLeavesTheBarIdle)
{
    AudioPlayerView bar(documents.path(), nullptr, &module);
    bar.loadAudio(QStringLiteral("gone"));
    EXPECT_EQ(bar.player(), nullptr);
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(bar.playImageName(), QStringLiteral("wav_play"));
    bar.progressSlider()->setValue(500);
    EXPECT_EQ(bar.currentTimeLabel()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("00:00"));
}

TEST_F(AudioPlayerTest, playsPausesSeeksAndStopsAtTheEndOfAFloatRecording)
{
    writeRecording(QStringLiteral("AI面试_1"), 2.5);
    AudioPlayerView bar(documents.path(), nullptr, &module);
    bar.resize(460, 30);
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("00:00"));
    load(bar, QStringLiteral("AI面试_1"));
    QTRY_COMPARE_WITH_TIMEOUT(bar.durationLabel()->text(), QStringLiteral("00:02"), 5000);

    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(bar.player()->state(), State::Playing);
    EXPECT_EQ(bar.playImageName(), QStringLiteral("wav_stop"));
    EXPECT_TRUE(bar.timerRunning());
    EXPECT_TRUE(bar.isCurentPlaying());

    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(bar.player()->state(), State::Paused);
    EXPECT_EQ(bar.playImageName(), QStringLiteral("wav_play"));
    EXPECT_FALSE(bar.timerRunning());
    EXPECT_FALSE(bar.isCurentPlaying());

    // A seek while paused stays paused at the new place.
    bar.progressSlider()->setValue(AudioPlayerView::sliderSteps / 2);
    EXPECT_EQ(bar.currentTimeLabel()->text(), QStringLiteral("00:01"));
    EXPECT_EQ(bar.player()->position(), 1250);
    EXPECT_NE(bar.player()->state(), State::Playing);

    // Playing on from near the end runs to the end; the next tick shows "wav_play" and stops the timer.
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    bar.progressSlider()->setValue(AudioPlayerView::sliderSteps * 9 / 10);
    EXPECT_EQ(bar.player()->state(), State::Playing) << "a seek while playing plays on";
    QTRY_VERIFY_WITH_TIMEOUT(bar.player()->state() != State::Playing, 10000);
    bar.updateProgress();
    EXPECT_EQ(bar.playImageName(), QStringLiteral("wav_play"));
    EXPECT_FALSE(bar.timerRunning());
    EXPECT_TRUE(bar.isCurentPlaying()) << "kept at the end: a seek resumes playback";

    bar.stopPlayback();
    EXPECT_EQ(bar.player(), nullptr);
}

TEST_F(AudioPlayerTest, withoutItsPlaybackModuleTheBarStaysIdleAndTheLogSaysWhy)
{
    writeRecording(QStringLiteral("AI面试_1"), 1);
    MediaPlaybackModule missing(documents.filePath(QStringLiteral("libquillmate-media.so")));
    AudioPlayerView bar(documents.path(), nullptr, &missing);
    qm::LogCapture log;
    bar.loadAudio(QStringLiteral("AI面试_1"));
    EXPECT_EQ(bar.player(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("音频加载失败: "))) << log.joined().toStdString();
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(bar.playImageName(), QStringLiteral("wav_play"));
}

// The detail is opened and left alone for seconds before play is clicked, as a user reads the
// transcript first. The sound server's own monitor tells what was heard: the recording from where
// the bar stood, at once, every second of it in turn. A player that only reports the right position
// passes no such check: the fault was sound that came seconds late with its start thrown away.
TEST_F(AudioPlayerTest, aReplayLongAfterTheOpeningIsHeardFromWhereTheBarStands)
{
    if (!qm::test::PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    qm::test::PrivatePulseAudio pulse({QStringLiteral("desk")});
    if (!pulse.isRunning())
        GTEST_SKIP() << "pulseaudio could not start here: " << pulse.log().toStdString();
    // The player's sound goes to the test's own server.
    const QByteArray previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", pulse.server().toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (previousServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previousServer);
    });
    writeRecording(QStringLiteral("AI面试_1"), stepped::recording());

    struct Case {
        const char* what;
        int firstStep;  // where the slider is put before the first play (-1: left at the start)
    };
    for (const Case& c : {Case{"from the start", -1}, Case{"from a second chosen with the slider", 2}}) {
        SCOPED_TRACE(c.what);
        AudioPlayerView bar(documents.path(), nullptr, &module);
        bar.resize(460, 30);
        bar.show();
        load(bar, QStringLiteral("AI面试_1"));
        const double duration = stepped::lead + stepped::steps;
        QTRY_COMPARE_WITH_TIMEOUT(bar.player()->duration(), qint64(duration * 1000), 5000);
        double silenceFirst = stepped::lead;
        int expectedFirst = 0;
        if (c.firstStep >= 0) {
            bar.progressSlider()->setValue(
                qRound((stepped::lead + c.firstStep) / duration * AudioPlayerView::sliderSteps));
            silenceFirst = 0;
            expectedFirst = c.firstStep;
        }
        qm::test::MonitorRecorder monitor(pulse.server(), QStringLiteral("desk"));
        QTest::qWait(4000);

        const std::size_t click = monitor.recorded();
        QTest::mouseClick(bar.playButton(), Qt::LeftButton);
        ASSERT_EQ(bar.playImageName(), QStringLiteral("wav_stop"));
        QTRY_VERIFY_WITH_TIMEOUT(bar.player()->state() != State::Playing, 30000);
        QTest::qWait(500);
        const stepped::Heard heard = stepped::listen(monitor.finish(), click, qm::test::MonitorRecorder::kRate);
        SCOPED_TRACE(heard.describe());

        ASSERT_GE(heard.onset, 0) << "nothing was heard";
        // When: generous, for a busy machine; seconds late is the fault.
        EXPECT_LE(heard.onset, silenceFirst + 2.0);
        // Which: the first second heard is the step the bar stood at, and the rest follow whole.
        const auto firstSecond = heard.tenths.begin() + std::min<std::ptrdiff_t>(10, std::ssize(heard.tenths));
        EXPECT_GE(std::count(heard.tenths.begin(), firstSecond, expectedFirst), 8)
            << "the first second heard is not step " << expectedFirst;
        std::vector<int> order;
        for (const auto& [step, tenths] : heard.runs()) {
            if (tenths < 2)
                continue; // a tenth across a change of pitch
            order.push_back(step);
            EXPECT_GE(tenths, 7) << "step " << step << " was cut short";
        }
        std::vector<int> expected;
        for (int step = expectedFirst; step < stepped::steps; ++step)
            expected.push_back(step);
        EXPECT_EQ(order, expected);
    }
}

} // namespace
