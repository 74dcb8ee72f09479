#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <QString>
#include <optional>

namespace qm {
class AudioServer;
}

// One audio device of the audio server, by object ID. Its properties are read when asked for, so
// they are always current.
class AudioDevice {
public:
    AudioDevice(qm::AudioServer& server, AudioObjectID id) : server_(&server), id_(id) {}

    AudioObjectID id() const { return id_; }
    std::optional<QString> uid() const;
    QString name() const;
    // An aggregate device owns other audio devices.
    bool isAggregateDevice() const;
    bool hasOutputChannels() const;

    bool operator==(const AudioDevice& other) const { return id_ == other.id_; }

private:
    std::optional<QString> stringProperty(AudioObjectPropertySelector selector) const;

    qm::AudioServer* server_;
    AudioObjectID id_;
};
