/*
 * Builds a capture chain for tests and turns the recorder's 16-bit frames into floats, gathered in
 * one vector under a mutex. Switching to system sound is optional, but stopping needs an earlier
 * start, because the manager is null until then.
 */
#include "RecordingChain.h"

#include "platform/audiotoolbox/ServerInputSource.h"

#include <QDir>

#include <gtest/gtest.h>

namespace qm::test {

namespace {

AudioServer::Options optionsFor(const QString& desktopServer)
{
    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.desktopServer = desktopServer;
    return options;
}

} // namespace

RecordingChain::RecordingChain(const QString& desktopServer)
    : options_(optionsFor(desktopServer)), server_(options_), router_(server_, main_)
{
}

RecordingChain::~RecordingChain() = default;

void RecordingChain::switchToSystemAudio()
{
    ASSERT_GE(server_.loadPlugIns(), 1) << options_.plugInFolder.toStdString();
    router_.switchToSystemAudio();
    // Work posted to the manual executor waits until it is advanced, so this comes before the
    // device check.
    main_.advance(1);
    ASSERT_NE(server_.desktopPlaybackDevice(), 0u);
}

void RecordingChain::startRecording(const QString& fileName)
{
    paths_ = std::make_unique<Paths>(temp_.filePath(QStringLiteral("Documents")));
    QDir().mkpath(paths_->documents());
    queues_ = std::make_unique<DeviceAudioQueueFactory>([this] { return std::make_unique<ServerInputSource>(server_); });
    manager_ = std::make_unique<QMRecorderManager>(*queues_, main_, *paths_);
    manager_->setAudioDataSubject([this](const QByteArray& frame) {
        const auto* s = reinterpret_cast<const int16_t*>(frame.constData());
        std::lock_guard lock(mutex_);
        // Two bytes make one sample: -32768 becomes -1.0 and 16384 becomes 0.5.
        for (int i = 0; i < frame.size() / 2; ++i)
            recorded_.push_back(static_cast<float>(s[i] / 32768.0));
    });
    manager_->startRecording(fileName);
}

void RecordingChain::stop()
{
    manager_->stopRecording();
    // Runs what stopping queued before the routing is restored.
    main_.runPending();
    router_.restoreDevices();
}

std::vector<float> RecordingChain::recorded() const
{
    // The copy is made under the lock because a concurrent push_back may reallocate the vector.
    std::lock_guard lock(mutex_);
    return recorded_;
}

} // namespace qm::test
