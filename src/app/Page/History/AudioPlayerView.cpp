/*
 * Plays one recording at a time and keeps two time labels, a slider and a button picture in step
 * with it. `loadAudio` replaces the player and hooks its events; after that `togglePlayback`
 * starts or pauses it, together with a timer whose ticks run `updateProgress`. Data also flows the
 * other way: a slider move goes through `sliderValueChanged` into the player's position. Until a
 * player exists, the toggle, the ticks and the seek leave playback alone.
 */
#include "app/Page/History/AudioPlayerView.h"

#include "app/Page/History/MediaPlayback.h"
#include "app/Page/History/MediaPlaybackModule.h"

#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <cmath>

namespace {

QLabel* timeLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("00:00"), parent);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedWidth(50);
    label->setEnabled(false);
    return label;
}

} // namespace

AudioPlayerView::AudioPlayerView(QString documents, QWidget* parent, MediaPlaybackModule* module)
    : QWidget(parent)
    , documents_(std::move(documents))
    , module_(module ? *module : MediaPlaybackModule::shared())
{
    currentTimeLabel_ = timeLabel(this);
    durationLabel_ = timeLabel(this);
    progressSlider_ = new QSlider(Qt::Horizontal, this);
    // The range is the same for every recording, so one step is a thousandth of its length: 0.6 s
    // in a ten-minute one.
    progressSlider_->setRange(0, sliderSteps);
    // With tracking on, the value changes during a drag, so the seek follows the thumb instead of
    // waiting for its release.
    progressSlider_->setTracking(true);
    connect(progressSlider_, &QSlider::valueChanged, this, [this](int value) {
        // Only the user's moves seek; the progress timer sets the value with signals blocked.
        sliderValueChanged(value);
    });
    playButton_ = new QLabel(this);
    playButton_->setFixedSize(23, 23);
    playButton_->setCursor(Qt::PointingHandCursor);
    setPlayImage(QStringLiteral("wav_play"));
    qm::ClickRecognizer::attach(playButton_, [this] { togglePlayback(); });
}

AudioPlayerView::~AudioPlayerView()
{
    stopPlayback();
}

void AudioPlayerView::resizeEvent(QResizeEvent*)
{
    const int labelHeight = currentTimeLabel_->sizeHint().height();
    currentTimeLabel_->setGeometry(50, 10, 50, labelHeight);
    durationLabel_->setGeometry(width() - 10 - 50, 10, 50, labelHeight);
    const int centre = 10 + labelHeight / 2;
    // The slider fills what the labels leave, with gaps of 8: at width 400 it runs from 108 to
    // 332, and the duration label starts at 340. Below width 176 nothing is left, hence the clamp
    // to 0.
    const int left = 50 + 50 + 8;
    progressSlider_->setGeometry(left, centre - 15, qMax(0, width() - 10 - 50 - 8 - left), 30);
    playButton_->move(50 - 11 - 23, centre - 11);
}

QString AudioPlayerView::formatPlaybackTime(double seconds)
{
    // Fractions are cut, not rounded: 59.9 gives "00:59", 3725.4 gives "01:02:05".
    const qint64 s = static_cast<qint64>(std::trunc(seconds));
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", (s % 3600) / 60, s % 60);
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

void AudioPlayerView::setPlayImage(const QString& name)
{
    playImage_ = name;
    playButton_->setPixmap(qm::Images::pixmap(name, QSize(23, 23)));
}

double AudioPlayerView::durationSeconds() const
{
    return player_ ? player_->duration() / 1000.0 : 0.0;
}

bool AudioPlayerView::timerRunning() const
{
    return timer_ && timer_->isActive();
}

void AudioPlayerView::loadAudio(const QString& name)
{
    if (documents_.isEmpty())
        return;
    const QString path = documents_ + u'/' + name + QStringLiteral(".wav");
    // Checked before the old player is dropped, so a missing file leaves the current recording
    // loaded.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        qm::Log::line(QStringLiteral("音频加载失败: ") + QStringLiteral("no such file ") + path);
        return;
    }
    stopPlayback();
    QString error;
    player_ = module_.make(&error);
    if (!player_) {
        qm::Log::line(QStringLiteral("音频加载失败: ") + error);
        return;
    }
    // Assumed playable until the `loaded` event says otherwise.
    isCanPlay_ = true;
    player_->setEvents({
        .durationChanged = [this](qint64) { durationLabel_->setText(formatPlaybackTime(durationSeconds())); },
        .loaded =
            [this](bool playable) {
                if (!playable)
                    isCanPlay_ = false;
            },
        .failed = [](const QString& text) { qm::Log::line(QStringLiteral("音频加载失败: ") + text); },
    });
    // Comes after `setEvents`, so that events raised by the load find their handlers.
    player_->setSource(path);
}

void AudioPlayerView::togglePlayback()
{
    if (!isCanPlay_ || !player_)
        return;
    // The player's own state decides, since playback can also end by itself.
    if (player_->state() == MediaPlayback::State::Playing) {
        player_->pause();
        setPlayImage(QStringLiteral("wav_play"));
        stopProgressTimer();
        isCurentPlaying_ = false;
        return;
    }
    player_->play();
    setPlayImage(QStringLiteral("wav_stop"));
    startProgressTimer();
    isCurentPlaying_ = true;
}

void AudioPlayerView::startProgressTimer()
{
    // `sliderValueChanged` calls this on each move during playback; without the stop, timers would
    // pile up.
    stopProgressTimer();
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &AudioPlayerView::updateProgress);
    timer_->start();
}

void AudioPlayerView::stopProgressTimer()
{
    delete timer_;
    // Cleared so that `timerRunning` does not read a deleted timer.
    timer_ = nullptr;
}

void AudioPlayerView::updateProgress()
{
    if (!player_)
        return;
    const double current = player_->position() / 1000.0;
    currentTimeLabel_->setText(formatPlaybackTime(current));
    const double duration = durationSeconds();
    {
        // Without the blocker each tick would seek the player to its own rounded position. At 30 s
        // of 120 s the value is 250.
        const QSignalBlocker blocker(progressSlider_);
        progressSlider_->setValue(duration > 0 ? qRound(current / duration * sliderSteps) : 0);
    }
    // Nothing else here notices that the recording has ended, so the tick restores the button and
    // stops its own timer.
    if (player_->state() != MediaPlayback::State::Playing) {
        setPlayImage(QStringLiteral("wav_play"));
        stopProgressTimer();
    }
}

void AudioPlayerView::sliderValueChanged(int value)
{
    // The inverse of `updateProgress`: step 250 of 120 s is 30 s, sent as 30000 ms. With no player
    // the duration is 0 and the label reads "00:00".
    const double t = double(value) / sliderSteps * durationSeconds();
    currentTimeLabel_->setText(formatPlaybackTime(t));
    if (!player_)
        return;
    player_->setPosition(qint64(t * 1000));
    if (isCurentPlaying_ && isCanPlay_) {
        player_->play();
        setPlayImage(QStringLiteral("wav_stop"));
        startProgressTimer();
    }
}

void AudioPlayerView::stopPlayback()
{
    if (!player_)
        return;
    // Position and source go with the player; `loadAudio` must run again before anything can play.
    player_.reset();
    stopProgressTimer();
}
