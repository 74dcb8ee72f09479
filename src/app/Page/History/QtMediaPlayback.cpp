#include "app/Page/History/QtMediaPlayback.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QUrl>

QtMediaPlayback::QtMediaPlayback() : player_(new QMediaPlayer), output_(new QAudioOutput(player_))
{
    player_->setAudioOutput(output_);
    QObject::connect(player_, &QMediaPlayer::durationChanged, player_, [this](qint64 ms) {
        if (events_.durationChanged)
            events_.durationChanged(ms);
    });
    QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, player_, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia && events_.loaded)
            events_.loaded(player_->duration() > 0);
    });
    QObject::connect(player_, &QMediaPlayer::errorOccurred, player_, [this](QMediaPlayer::Error, const QString& text) {
        if (events_.failed)
            events_.failed(text);
    });
}

QtMediaPlayback::~QtMediaPlayback()
{
    // The player may be inside one of its own signals (a click handled while it reports); it goes
    // once that has returned, and says nothing more.
    QObject::disconnect(player_, nullptr, player_, nullptr);
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        player_->stop();
    player_->deleteLater();
}

void QtMediaPlayback::setEvents(Events events)
{
    events_ = std::move(events);
}

void QtMediaPlayback::setSource(const QString& path)
{
    unplayed_ = true;
    player_->setSource(QUrl::fromLocalFile(path));
}

void QtMediaPlayback::play()
{
    if (unplayed_) {
        // Loading leaves the sound server's stream prepared but held, and its clock runs on while
        // it is held: played seconds later, the sound would start that many seconds late, with as
        // much of the recording thrown away to catch up. An output made now opens its stream as
        // playback starts; the position (a seek before the first play) stays where it is.
        unplayed_ = false;
        auto* fresh = new QAudioOutput(player_);
        fresh->setDevice(output_->device());
        fresh->setVolume(output_->volume());
        player_->setAudioOutput(fresh);
        delete output_;
        output_ = fresh;
    }
    player_->play();
}

void QtMediaPlayback::pause()
{
    player_->pause();
}

void QtMediaPlayback::stop()
{
    player_->stop();
}

void QtMediaPlayback::setPosition(qint64 ms)
{
    player_->setPosition(ms);
}

qint64 QtMediaPlayback::position() const
{
    return player_->position();
}

qint64 QtMediaPlayback::duration() const
{
    return player_->duration();
}

MediaPlayback::State QtMediaPlayback::state() const
{
    switch (player_->playbackState()) {
    case QMediaPlayer::PlayingState:
        return State::Playing;
    case QMediaPlayer::PausedState:
        return State::Paused;
    case QMediaPlayer::StoppedState:
        break;
    }
    return State::Stopped;
}

extern "C" Q_DECL_EXPORT MediaPlayback* quillmateCreateMediaPlayback()
{
    return new QtMediaPlayback;
}
