#include "app/Page/History/MediaPlaybackModule.h"

#include <QCoreApplication>
#include <QLibrary>

MediaPlaybackModule::MediaPlaybackModule(QString path) : path_(std::move(path))
{
}

// The library is never unloaded (a QLibrary going does not unload it): players' objects may still
// be waiting for their deferred delete.
MediaPlaybackModule::~MediaPlaybackModule() = default;

MediaPlaybackModule& MediaPlaybackModule::shared()
{
    static MediaPlaybackModule* module = new MediaPlaybackModule(defaultPath());
    return *module;
}

QString MediaPlaybackModule::defaultPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libquillmate-media.so");
}

std::unique_ptr<MediaPlayback> MediaPlaybackModule::make(QString* error)
{
    if (!create_ && loadError_.isEmpty()) {
        library_ = std::make_unique<QLibrary>(path_);
        if (library_->load())
            create_ = reinterpret_cast<MediaPlaybackCreate>(library_->resolve(mediaPlaybackCreateSymbol));
        if (!create_)
            loadError_ = library_->errorString();
    }
    if (!create_) {
        if (error)
            *error = loadError_;
        return nullptr;
    }
    return std::unique_ptr<MediaPlayback>(create_());
}
