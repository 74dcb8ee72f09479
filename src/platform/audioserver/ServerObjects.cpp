/*
 * Answers lookups for the rest of the server. A device and its object sit in separate maps under
 * one ID, so erasing one leaves the other. Nothing here locks; callers hold the server's lock.
 */
#include "platform/audioserver/ServerObjects.h"

namespace qm {

const ServerObject* ServerObjects::object(AudioObjectID objectID) const
{
    const auto it = objects_.find(objectID);
    return it == objects_.end() ? nullptr : &it->second;
}

void ServerObjects::eraseDeviceObjects(AudioObjectID deviceID)
{
    const auto o = objects_.find(deviceID);
    if (o == objects_.end() || o->second.type != ServerObject::Type::Device)
        return;
    // The streams go first, since their IDs are read from the entry that the last erase destroys.
    // IDs start at 2, so erasing stream 0 finds nothing.
    objects_.erase(o->second.inputStream);
    objects_.erase(o->second.outputStream);
    objects_.erase(o);
}

std::shared_ptr<ServerDevice> ServerObjects::device(AudioObjectID deviceID) const
{
    const auto it = devices_.find(deviceID);
    return it == devices_.end() ? nullptr : it->second;
}

std::vector<AudioObjectID> ServerObjects::visibleDevices() const
{
    std::vector<AudioObjectID> ids;
    for (const auto& [id, d] : devices_)
        if (!d->description().hidden)
            ids.push_back(id);
    return ids;
}

AudioObjectID ServerObjects::deviceWithUID(const QString& uid) const
{
    // Hidden devices are found by UID, though not by name.
    for (const auto& [id, d] : devices_)
        if (d->description().uid == uid)
            return id;
    return 0;
}

AudioObjectID ServerObjects::deviceWithName(const QString& name) const
{
    for (const auto& [id, d] : devices_)
        if (!d->description().hidden && d->description().name == name)
            return id;
    return 0;
}

bool ServerObjects::canBeDefault(AudioObjectID deviceID, bool input) const
{
    const auto d = device(deviceID);
    if (!d)
        return false;
    // One copy, so that the checks all see the same state of the device.
    const auto desc = d->description();
    return !desc.hidden && desc.canBeDefault && (input ? desc.inputChannels : desc.outputChannels) > 0;
}

} // namespace qm
