// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/History/MediaPlayback.h"
#include "app/Page/History/MediaPlaybackModule.h"
#include "platform/log/LogCapture.h"
#include "platform/audiotoolbox/AudioFileWriter.h"
#include "platform/audiotoolbox/AudioPcmBuffer.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <cmath>

namespace {

using State = MediaPlayback::State;

class AudioPlayerTest : public HistoryFixture {
protected:
    // A 32-bit float, 16 kHz mono recording of `seconds`, written by the recorder's own writer.
    void writeRecording(const QString& name, double seconds)
    {
        qm::AudioPcmFormat format;
        QString error;
        auto writer = qm::AudioFileWriter::create(documents.filePath(name + QStringLiteral(".wav")), format, &error);
        ASSERT_TRUE(writer) << error.toStdString();
        const auto frames = uint32_t(seconds * 16000);
        auto buffer = qm::AudioPcmBuffer::create(format, frames);
        ASSERT_TRUE(buffer);
        buffer->setFrameLength(frames);
        float* samples = buffer->floatChannelData(0);
        for (uint32_t i = 0; i < frames; ++i)
            samples[i] = 0.2f * std::sin(2 * M_PI * 440 * i / 16000.0);
        ASSERT_TRUE(writer->write(*buffer, &error)) << error.toStdString();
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

} // namespace
