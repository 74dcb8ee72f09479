#pragma once

#include "platform/audiotoolbox/AudioInputSource.h"

#include "platform/coreaudio/CoreAudio.h"

namespace qm {

class AudioServer;

// The audio server's default input as a source for an input queue: an input client of the system
// object, so it follows the default input when that changes.
class ServerInputSource final : public AudioInputSource {
public:
    explicit ServerInputSource(AudioServer& server) : server_(server) {}
    ~ServerInputSource() override;

    bool start(Sink sink) override;
    void stop() override;

private:
    AudioServer& server_;
    UInt32 clientID_ = 0;
};

} // namespace qm
