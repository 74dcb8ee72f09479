/*
 * Turns the system object's hardware properties into AudioDevice values. The output filter and the
 * lookup both build on the full device list, so they query the server anew on each call, while the
 * two defaults share one single-ID read. Failures come back as an empty list or no device.
 */
#include "app/Engine/AudioDevices.h"

#include "platform/audioserver/AudioServer.h"

#include <algorithm>

namespace {
AudioObjectPropertyAddress systemAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}
} // namespace

std::vector<AudioDevice> AudioDevices::allDevices() const
{
    const auto address = systemAddress(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    if (server_.getPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) != kAudioHardwareNoError)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    // States the room the vector really has, in whole IDs: a reported 14 bytes would give 3 IDs
    // and a size of 12.
    size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (ids.empty()
        || server_.getPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data())
            != kAudioHardwareNoError)
        return {};
    // The read updates size to the bytes it wrote. If 5 IDs were announced but 16 bytes came, the
    // list shrinks to 4 and keeps no zero ID at its end.
    ids.resize(size / sizeof(AudioObjectID));
    std::vector<AudioDevice> devices;
    for (AudioObjectID id : ids)
        devices.emplace_back(server_, id);
    return devices;
}

std::vector<AudioDevice> AudioDevices::allOutputDevices() const
{
    auto devices = allDevices();
    // Costs one more server query per device; a device whose query fails is dropped too.
    std::erase_if(devices, [](const AudioDevice& d) { return !d.hasOutputChannels(); });
    return devices;
}

std::optional<AudioDevice> AudioDevices::defaultDevice(AudioObjectPropertySelector selector) const
{
    const auto address = systemAddress(selector);
    AudioObjectID id = kAudioObjectUnknown;
    UInt32 size = sizeof id;
    // The read can succeed and still yield the unknown object when no default device exists.
    if (server_.getPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &id) != kAudioHardwareNoError
        || id == kAudioObjectUnknown)
        return std::nullopt;
    return AudioDevice(server_, id);
}

std::optional<AudioDevice> AudioDevices::defaultInputDevice() const
{
    return defaultDevice(kAudioHardwarePropertyDefaultInputDevice);
}

std::optional<AudioDevice> AudioDevices::defaultOutputDevice() const
{
    return defaultDevice(kAudioHardwarePropertyDefaultOutputDevice);
}

std::optional<AudioDevice> AudioDevices::lookup(AudioObjectID id) const
{
    const auto devices = allDevices();
    const auto it = std::find_if(devices.begin(), devices.end(), [id](const AudioDevice& d) { return d.id() == id; });
    if (it == devices.end())
        return std::nullopt;
    return *it;
}
