#pragma once

#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <vector>

namespace qm::test {

// The application's capture chain over a desktop sound server of a test's own: the audio server
// (plug-ins from the build's folder), the router, and a recorder manager over the default input
// that writes into a temporary Documents folder and whose frames are kept as samples (-1..1) in
// the order they came. The main thread's work waits on a manual executor that the chain advances
// itself. Frames arrive on the audio queue's thread; `recorded()` may be read from any thread.
// Parts are made in the order the application makes them; they go in reverse order.
class RecordingChain {
public:
    explicit RecordingChain(const QString& desktopServer);
    ~RecordingChain();
    RecordingChain(const RecordingChain&) = delete;
    RecordingChain& operator=(const RecordingChain&) = delete;

    qm::AudioServer& server() { return server_; }
    // Made by `startRecording`.
    QMRecorderManager& manager() { return *manager_; }

    // System sound, as the start page routes it: loads the plug-ins, switches and checks that the
    // desktop plays into the loopback. Fails the test (wrap in ASSERT_NO_FATAL_FAILURE) otherwise.
    void switchToSystemAudio();
    void startRecording(const QString& fileName);
    // Stops the recording, runs what it left for the main thread and gives the routing back.
    void stop();
    // The frames' samples so far.
    std::vector<float> recorded() const;

private:
    qm::AudioServer::Options options_;
    qm::AudioServer server_;
    qm::ManualExecutor main_;
    QMAudioRouter router_;
    QTemporaryDir temp_;
    std::unique_ptr<qm::Paths> paths_;
    std::unique_ptr<qm::DeviceAudioQueueFactory> queues_;
    std::unique_ptr<QMRecorderManager> manager_;
    mutable std::mutex mutex_;
    std::vector<float> recorded_;
};

} // namespace qm::test
