/*
 * Reads the properties of one audio object through the server, building a fresh address for each
 * call and caching nothing. A failed read turns into an empty optional, an empty name or false, so
 * callers cannot tell a failure from a plain no.
 */
#include "app/Engine/AudioDevice.h"

#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CFRef.h"

namespace {
AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}
} // namespace

std::optional<QString> AudioDevice::stringProperty(AudioObjectPropertySelector selector) const
{
    const auto address = globalAddress(selector);
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
    if (server_->getPropertyData(id_, &address, 0, nullptr, &size, &value) != kAudioHardwareNoError || !value)
        return std::nullopt;
    // Core Audio leaves the release of this string to the caller. Adopting it before the type
    // check covers the early return as well.
    auto owned = qm::CFRef<CFStringRef>::adopt(value);
    if (!qm::cfqt::isString(owned.get()))
        return std::nullopt;
    return qm::cfqt::toQString(owned.get());
}

std::optional<QString> AudioDevice::uid() const
{
    return stringProperty(kAudioDevicePropertyDeviceUID);
}

QString AudioDevice::name() const
{
    return stringProperty(kAudioObjectPropertyName).value_or(QString());
}

bool AudioDevice::isAggregateDevice() const
{
    const auto address = globalAddress(kAudioObjectPropertyClass);
    AudioClassID classID = 0;
    UInt32 size = sizeof classID;
    return server_->getPropertyData(id_, &address, 0, nullptr, &size, &classID) == kAudioHardwareNoError
        && classID == kAudioAggregateDeviceClassID;
}

bool AudioDevice::hasOutputChannels() const
{
    const auto address = globalAddress(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    // The size alone is enough: the property is an array of stream IDs, so any bytes at all mean
    // at least one output stream.
    return server_->getPropertyDataSize(id_, &address, 0, nullptr, &size) == kAudioHardwareNoError && size > 0;
}
