#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <vector>

namespace qm {

class DeviceRoster;
class ServerAggregates;
class ServerObjects;
class ServerPlugIns;

// The properties of the objects the server answers for itself: the system object, its hardware
// and aggregate devices and their streams (a plug-in's objects are answered by the plug-in). One
// row per property and kind of object says in which scopes it exists, whether it is settable, how
// it is read and how it is set; has, settable, size, get and set all answer from that row, so they
// cannot disagree.
//
// Owned by the `AudioServer`; used under the server's lock.
class ServerProperties {
public:
    struct Parts {
        ServerObjects& objects;
        ServerPlugIns& plugIns;
        DeviceRoster& roster;
        ServerAggregates& aggregates;
        UInt32 bufferFrames;
    };
    explicit ServerProperties(Parts parts) : parts_(parts) {}

    // As the application-side calls: an object the server does not know is '!obj', a property its
    // row does not have (or not in that scope) is 'who?'.
    Boolean has(AudioObjectID objectID, const AudioObjectPropertyAddress& address) const;
    OSStatus isSettable(AudioObjectID objectID, const AudioObjectPropertyAddress& address, Boolean* outSettable) const;
    OSStatus size(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                  const void* qualifier, UInt32* outSize) const;
    OSStatus get(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                 const void* qualifier, UInt32* ioSize, void* outData) const;
    OSStatus set(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                 const void* qualifier, UInt32 size, const void* data);

    // The selectors of each kind of object, in table order (an aggregate has the device's too).
    enum class Kind { System, Device, Aggregate, Stream };
    static std::vector<AudioObjectPropertySelector> selectors(Kind kind);

private:
    Parts parts_;
};

} // namespace qm
