#pragma once

#include "app/Page/History/MediaPlayback.h"

#include <QMediaPlayer>

class QAudioOutput;

// MediaPlayback on Qt Multimedia; built into the playback module only.
class QtMediaPlayback : public MediaPlayback {
public:
    QtMediaPlayback();
    ~QtMediaPlayback() override;

    void setEvents(Events events) override;
    void setSource(const QString& path) override;
    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 ms) override;
    qint64 position() const override;
    qint64 duration() const override;
    State state() const override;

private:
    QMediaPlayer* player_;
    QAudioOutput* output_;
    Events events_;
    // Nothing played since the source was set: the next play starts on a fresh output.
    bool unplayed_ = true;
};
