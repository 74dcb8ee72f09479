#pragma once

#include "app/Engine/AudioDevice.h"

#include <optional>
#include <vector>

// The audio-device access layer the router uses: device lists, the default devices and lookups,
// over the audio server's hardware calls.
class AudioDevices {
public:
    explicit AudioDevices(qm::AudioServer& server) : server_(server) {}

    // Every device, in the system's order.
    std::vector<AudioDevice> allDevices() const;
    // The devices that have output channels.
    std::vector<AudioDevice> allOutputDevices() const;
    std::optional<AudioDevice> defaultInputDevice() const;
    std::optional<AudioDevice> defaultOutputDevice() const;
    // The device with this object ID, if there is one.
    std::optional<AudioDevice> lookup(AudioObjectID id) const;

    qm::AudioServer& server() const { return server_; }

private:
    std::optional<AudioDevice> defaultDevice(AudioObjectPropertySelector selector) const;

    qm::AudioServer& server_;
};
