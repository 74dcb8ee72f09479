/*
 * Builds aggregate devices out of the server's other devices and keeps them in step with it. A
 * composition names sub-devices by UID; resolve() turns those names into device objects, and
 * describe() then derives the public description from what was found. Creating an aggregate and
 * writing a new composition both end in resolve(), which swaps the sub-devices while the
 * aggregate's IO is suspended. Injected faults are taken before the input is looked at.
 */
#include "platform/audioserver/ServerAggregates.h"

#include "platform/audioserver/AggregateDevice.h"
#include "platform/audioserver/ServerClients.h"
#include "platform/audioserver/ServerFaults.h"
#include "platform/audioserver/ServerListeners.h"
#include "platform/audioserver/ServerObjects.h"

#include <cstring>

namespace qm {

namespace {
AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}
} // namespace

ServerAggregates::ServerAggregates(ServerObjects& objects, ServerClients& clients, ServerListeners& listeners,
                                   ServerFaults& faults, HostClock clock, UInt32 bufferFrames)
    : objects_(objects), clients_(clients), listeners_(listeners), faults_(faults), clock_(std::move(clock)),
      bufferFrames_(bufferFrames)
{
}

void ServerAggregates::resolveAll()
{
    for (const auto& [id, dev] : objects_.devices())
        if (auto* agg = dynamic_cast<AggregateDevice*>(dev.get()))
            resolve(*agg);
}

void ServerAggregates::describeAll()
{
    for (const auto& [id, dev] : objects_.devices())
        if (auto* agg = dynamic_cast<AggregateDevice*>(dev.get()))
            describe(*agg);
}

// Sub-devices keep the order of the composition. A UID with no matching device is skipped without
// an error, so an aggregate can exist with some or none of its parts, and resolveAll() picks them
// up once they appear. If the master is among the missing, it stays null.
void ServerAggregates::resolve(AggregateDevice& aggregate)
{
    const auto c = aggregate.composition();
    std::vector<std::shared_ptr<ServerDevice>> subs;
    std::shared_ptr<ServerDevice> master;
    for (const auto& sub : c.subDevices)
        for (const auto& [id, d] : objects_.devices())
            if (d->kind() != ServerDevice::Kind::Aggregate && d->description().uid == sub.uid) {
                subs.push_back(d);
                if (sub.uid == c.master)
                    master = d;
                break;
            }
    // The clock is restarted because the devices behind the aggregate may have changed. If the
    // aggregate isn't running, the change is simply made.
    clients_.whileSuspended(aggregate.id(), true, [&] {
        aggregate.setSubDevices(std::move(subs), std::move(master));
        describe(aggregate);
    });
}

void ServerAggregates::describe(AggregateDevice& aggregate)
{
    const auto c = aggregate.composition();
    ServerDevice::Description d;
    d.name = c.name;
    d.uid = c.uid;
    d.outputChannels = aggregate.outputChannels();
    const auto subs = aggregate.subDevices();
    // Used when no sub-device was found. Otherwise the master's rate wins and the first
    // sub-device's is the fallback: with 44100 first and a 96000 master second, the loop sets
    // 44100, then 96000, and stops.
    d.sampleRate = 48000;
    for (const auto& sub : subs)
        if (sub->description().uid == c.master || sub == subs.front()) {
            d.sampleRate = sub->description().sampleRate;
            if (sub->description().uid == c.master)
                break;
        }
    // The stream is known from the object record, and is listed only while there are output
    // channels to carry.
    if (const ServerObject* o = objects_.object(aggregate.id()); o && d.outputChannels > 0)
        d.outputStreams.push_back(o->outputStream);
    aggregate.setDescription(d);
}

OSStatus ServerAggregates::create(CFDictionaryRef description, AudioObjectID* outDeviceID)
{
    OSStatus fault = kAudioHardwareNoError;
    if (faults_.takeAggregateCreation(fault))
        return fault;
    AggregateDevice::Composition c;
    if (!AggregateDevice::parse(description, c))
        return kAudioHardwareIllegalOperationError;
    // UIDs must be unique among devices, since resolve() finds sub-devices by them.
    for (const auto& [id, d] : objects_.devices())
        if (d->description().uid == c.uid)
            return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = objects_.newID();
    const AudioObjectID streamID = objects_.newID();
    ServerObject o;
    o.type = ServerObject::Type::Device;
    o.outputStream = streamID;
    // Registered before resolve() runs, because describe() reads the output stream from this
    // record.
    objects_.setObject(id, o);
    ServerObject so;
    so.type = ServerObject::Type::Stream;
    so.deviceID = id;
    objects_.setObject(streamID, so);
    auto aggregate = std::make_shared<AggregateDevice>(id, std::move(c), clock_, bufferFrames_);
    objects_.addDevice(aggregate);
    resolve(*aggregate);
    *outDeviceID = id;
    return kAudioHardwareNoError;
}

OSStatus ServerAggregates::setComposition(AggregateDevice& aggregate, UInt32 size, const void* data)
{
    // The value is the dictionary reference itself, so its size is that of a pointer.
    if (size != sizeof(CFDictionaryRef))
        return kAudioHardwareBadPropertySizeError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    OSStatus fault = kAudioHardwareNoError;
    if (faults_.takeCompositionWrite(fault))
        return fault;
    CFDictionaryRef dict = nullptr;
    std::memcpy(&dict, data, sizeof dict);
    AggregateDevice::Composition c;
    if (!AggregateDevice::parse(dict, c))
        return kAudioHardwareIllegalOperationError;
    // The UID is the device's identity: a composition may rename it but not re-identify it.
    if (c.uid != aggregate.composition().uid)
        return kAudioHardwareIllegalOperationError;
    // No clock restart is asked for here: resolve() asks for one itself, inside this change.
    clients_.whileSuspended(aggregate.id(), false, [&] {
        aggregate.setComposition(std::move(c));
        resolve(aggregate);
    });
    // Announced once the new composition is in place, and not at all when the write was refused.
    listeners_.announce(aggregate.id(), {globalAddress(kAudioAggregateDevicePropertyComposition),
                                         globalAddress(kAudioAggregateDevicePropertyFullSubDeviceList),
                                         globalAddress(kAudioAggregateDevicePropertyMainSubDevice),
                                         globalAddress(kAudioObjectPropertyName)});
    return kAudioHardwareNoError;
}

} // namespace qm
