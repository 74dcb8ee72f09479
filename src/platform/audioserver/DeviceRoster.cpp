/*
 * Keeps the server's device list and default devices consistent as devices come and go. Adding or
 * removing a device edits `objects_`, and `changed` then brings aggregates, defaults, waiting
 * clients and listeners into line. Both `setDefault` and `chooseDefaults` store a new default
 * first and pass through `defaultChanged`, which announces it and moves the followers. There is no
 * locking here: callers hold the server's lock.
 */
#include "platform/audioserver/DeviceRoster.h"

#include "platform/audioserver/HardwareServerDevice.h"
#include "platform/audioserver/ServerAggregates.h"
#include "platform/audioserver/ServerClients.h"
#include "platform/audioserver/ServerListeners.h"
#include "platform/audioserver/ServerObjects.h"

namespace qm {

namespace {
AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}
} // namespace

DeviceRoster::DeviceRoster(ServerObjects& objects, ServerClients& clients, ServerAggregates& aggregates,
                           ServerListeners& listeners, HostClock clock)
    : objects_(objects), clients_(clients), aggregates_(aggregates), listeners_(listeners), clock_(std::move(clock))
{
}

AudioObjectID DeviceRoster::addHardwareDevice(std::shared_ptr<HardwareDevice> hw)
{
    const auto& info = hw->info();
    // The device's ID is taken before its streams are made, because each stream records it.
    const AudioObjectID id = objects_.newID();
    ServerObject o;
    o.type = ServerObject::Type::Device;
    ServerDevice::Description d;
    d.name = info.name;
    d.uid = info.uid;
    d.sampleRate = info.sampleRate;
    d.inputChannels = info.inputChannels;
    d.outputChannels = info.outputChannels;
    // One stream for each direction that has channels: a device with 0 inputs and 2 outputs gets
    // an output stream only.
    for (const bool input : {true, false}) {
        if ((input ? info.inputChannels : info.outputChannels) == 0)
            continue;
        const AudioObjectID sid = objects_.newID();
        ServerObject so;
        so.type = ServerObject::Type::Stream;
        so.deviceID = id;
        so.input = input;
        objects_.setObject(sid, so);
        (input ? o.inputStream : o.outputStream) = sid;
        (input ? d.inputStreams : d.outputStreams).push_back(sid);
    }
    // Stored after the loop, once the stream IDs are filled in.
    objects_.setObject(id, o);
    auto device = std::make_shared<HardwareServerDevice>(id, std::move(hw), clock_);
    // The description is complete before the device enters the list, where others can find it.
    device->setDescription(d);
    addDevice(device);
    changed();
    return id;
}

bool DeviceRoster::removeHardwareDevice(AudioObjectID deviceID)
{
    auto d = objects_.device(deviceID);
    // Unknown IDs and devices of another kind are refused, with nothing changed or announced.
    if (!d || d->kind() != ServerDevice::Kind::Hardware)
        return false;
    removeDevice(deviceID);
    changed();
    return true;
}

void DeviceRoster::addDevice(const std::shared_ptr<ServerDevice>& device)
{
    objects_.addDevice(device);
}

void DeviceRoster::removeDevice(AudioObjectID deviceID)
{
    // Clients let go first, while the device can still be found by its ID.
    clients_.forgetDevice(deviceID);
    objects_.eraseDevice(deviceID);
    objects_.eraseDeviceObjects(deviceID);
}

// The order matters: aggregates are resolved before defaults are judged, since one may be the
// current default, and clients attach once the defaults are settled. The route listener must bear
// repeated calls: if both defaults move, it runs four times, twice from `defaultChanged`, once
// from `chooseDefaults` and once here.
void DeviceRoster::changed()
{
    aggregates_.resolveAll();
    chooseDefaults();
    clients_.attachWaiting();
    listeners_.announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyDevices),
                                                   globalAddress(kAudioObjectPropertyOwnedObjects)});
    if (routeListener_)
        routeListener_();
}

OSStatus DeviceRoster::setDefault(bool input, AudioObjectID deviceID)
{
    if (!objects_.device(deviceID))
        return kAudioHardwareBadDeviceError;
    if (!objects_.canBeDefault(deviceID, input))
        return kAudioHardwareIllegalOperationError;
    // Setting the device that is already the default succeeds without an announcement.
    if (objects_.defaultDevice(input) != deviceID) {
        objects_.setDefaultDevice(input, deviceID);
        defaultChanged(input);
    }
    return kAudioHardwareNoError;
}

void DeviceRoster::chooseDefaults()
{
    for (const bool input : {true, false}) {
        const AudioObjectID current = objects_.defaultDevice(input);
        // A default that still works is kept, even if other devices have appeared.
        if (objects_.canBeDefault(current, input))
            continue;
        AudioObjectID chosen = 0;
        // Aggregates are passed over, so one becomes a default only through `setDefault`. If
        // nothing fits, `chosen` stays 0 and the default is cleared.
        for (const auto& [id, d] : objects_.devices())
            if (d->kind() != ServerDevice::Kind::Aggregate && objects_.canBeDefault(id, input)) {
                chosen = id;
                break;
            }
        // There was no default and there still is none, so nothing is announced.
        if (chosen == current)
            continue;
        objects_.setDefaultDevice(input, chosen);
        defaultChanged(input);
    }
    if (routeListener_)
        routeListener_();
}

void DeviceRoster::defaultChanged(bool input)
{
    listeners_.announce(kAudioObjectSystemObject, {globalAddress(input ? kAudioHardwarePropertyDefaultInputDevice
                                                                       : kAudioHardwarePropertyDefaultOutputDevice)});
    // Gets only the direction, so the new default must already be in `objects_`.
    clients_.followDefault(input);
    if (routeListener_)
        routeListener_();
}

} // namespace qm
