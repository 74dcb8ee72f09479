#pragma once

#include "platform/audioserver/HostClock.h"
#include "platform/coreaudio/CoreAudio.h"

namespace qm {

class AggregateDevice;
class ServerClients;
class ServerFaults;
class ServerListeners;
class ServerObjects;

// The aggregate devices applications make: creation from a description, their sub-devices found
// among the server's other devices by UID, what the server keeps of them, and composition writes.
// An aggregate's running IO is suspended while its sub-devices change.
//
// Owned by the `AudioServer`; used under the server's lock.
class ServerAggregates {
public:
    ServerAggregates(ServerObjects& objects, ServerClients& clients, ServerListeners& listeners, ServerFaults& faults,
                     HostClock clock, UInt32 bufferFrames);

    // Makes the device and its output stream; the caller then announces the new device list.
    OSStatus create(CFDictionaryRef description, AudioObjectID* outDeviceID);
    // A composition written by an application ('acom'): same UID, anything else may change.
    OSStatus setComposition(AggregateDevice& aggregate, UInt32 size, const void* data);

    // Finds every aggregate's sub-devices again (the device list changed).
    void resolveAll();
    // Reads every aggregate's rate and channels again (a sub-device changed).
    void describeAll();

private:
    void resolve(AggregateDevice& aggregate);
    void describe(AggregateDevice& aggregate);

    ServerObjects& objects_;
    ServerClients& clients_;
    ServerListeners& listeners_;
    ServerFaults& faults_;
    HostClock clock_;
    UInt32 bufferFrames_;
};

} // namespace qm
