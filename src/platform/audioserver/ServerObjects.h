#pragma once

#include "platform/audioserver/ServerDevice.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

namespace qm {

struct LoadedPlugIn;

// One object of the server: a plug-in's object (its owner and its ID there), or a device or a
// stream the server answers for itself.
struct ServerObject {
    enum class Type { PlugIn, Device, Stream };
    Type type = Type::Device;
    LoadedPlugIn* plugIn = nullptr; // PlugIn: the owner, and the object's own ID there
    AudioObjectID driverID = 0;
    AudioObjectID deviceID = 0;     // Stream: its device
    bool input = false;             // Stream: its direction
    AudioObjectID inputStream = 0;  // Device: its streams
    AudioObjectID outputStream = 0;
};

// What the server holds: its objects by server ID, its devices, and the default input and output.
// Plain data with lookups; the other parts of the server change it, all under the server's lock.
class ServerObjects {
public:
    AudioObjectID newID() { return nextID_++; }

    const ServerObject* object(AudioObjectID objectID) const;
    void setObject(AudioObjectID objectID, const ServerObject& object) { objects_[objectID] = object; }
    void eraseObject(AudioObjectID objectID) { objects_.erase(objectID); }
    // Drops the device's own object and its streams' objects.
    void eraseDeviceObjects(AudioObjectID deviceID);

    std::shared_ptr<ServerDevice> device(AudioObjectID deviceID) const;
    const std::map<AudioObjectID, std::shared_ptr<ServerDevice>>& devices() const { return devices_; }
    void addDevice(const std::shared_ptr<ServerDevice>& device) { devices_[device->id()] = device; }
    void eraseDevice(AudioObjectID deviceID) { devices_.erase(deviceID); }
    // The devices the system object lists (hidden ones left out), in ID order.
    std::vector<AudioObjectID> visibleDevices() const;
    AudioObjectID deviceWithUID(const QString& uid) const;
    AudioObjectID deviceWithName(const QString& name) const;

    AudioObjectID defaultDevice(bool input) const { return input ? defaultInput_ : defaultOutput_; }
    void setDefaultDevice(bool input, AudioObjectID deviceID) { (input ? defaultInput_ : defaultOutput_) = deviceID; }
    // A visible device that says it can be a default and has streams that way.
    bool canBeDefault(AudioObjectID deviceID, bool input) const;

private:
    AudioObjectID nextID_ = 2; // 1 is the system object
    std::map<AudioObjectID, ServerObject> objects_;
    std::map<AudioObjectID, std::shared_ptr<ServerDevice>> devices_;
    AudioObjectID defaultInput_ = 0;
    AudioObjectID defaultOutput_ = 0;
};

} // namespace qm
