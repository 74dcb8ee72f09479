#pragma once

#include "app/Page/History/MediaPlayback.h"

#include <QString>

#include <memory>

class QLibrary;

// Loads the playback module (libquillmate-media.so, built and kept next to the application) on
// the first replay and makes players from it. The module stays loaded for the rest of the run.
// Main thread only.
class MediaPlaybackModule {
public:
    explicit MediaPlaybackModule(QString path);
    ~MediaPlaybackModule();

    // The module next to the running program.
    static MediaPlaybackModule& shared();
    static QString defaultPath();

    // A new player, or null (with `error` set) when the module cannot be loaded.
    std::unique_ptr<MediaPlayback> make(QString* error = nullptr);

private:
    QString path_;
    std::unique_ptr<QLibrary> library_;
    MediaPlaybackCreate create_ = nullptr;
    QString loadError_;
};
