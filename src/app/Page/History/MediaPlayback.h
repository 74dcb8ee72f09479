#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Plays one recording. The player behind it lives in a module of its own that is loaded on the
// first replay (see MediaPlaybackModule), so the media libraries stay out of the application's
// start. Main thread only.
class MediaPlayback {
public:
    enum class State { Stopped, Playing, Paused };

    struct Events {
        std::function<void(qint64 ms)> durationChanged;
        // The media has loaded; `playable` is false for a file that holds no sound.
        std::function<void(bool playable)> loaded;
        std::function<void(const QString& text)> failed;
    };

    virtual ~MediaPlayback() = default;

    virtual void setEvents(Events events) = 0;
    virtual void setSource(const QString& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual State state() const = 0;
};

// The module's one entry point, looked up by name.
using MediaPlaybackCreate = MediaPlayback* (*)();
inline constexpr const char* mediaPlaybackCreateSymbol = "quillmateCreateMediaPlayback";
