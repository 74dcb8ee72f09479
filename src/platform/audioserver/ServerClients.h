#pragma once

#include "platform/audioserver/DeviceIO.h"
#include "platform/audioserver/HostClock.h"

#include <functional>
#include <map>
#include <memory>

namespace qm {

class IOScheduler;
class ServerObjects;

// The server's IO clients and its running devices. A device's IO starts with its first client and
// stops with its last; a client of the system object follows the default device its way.
//
// Owned by the `AudioServer`; used under the server's lock.
class ServerClients {
public:
    ServerClients(ServerObjects& objects, IOScheduler& scheduler, HostClock clock, UInt32 bufferFrames);

    // Returns the client ID, or 0 (with the status) when the device cannot run.
    // `heardOn`: an output client whose audio is already heard on that device (see DeviceIO);
    // `pending`: says when an output client's audio is late (see DeviceIO).
    UInt32 add(AudioObjectID deviceID, bool input, IOProc proc, OSStatus* status, AudioObjectID heardOn = 0,
               IOPending pending = {});
    // Returns once the client's callback is not running; it is never called again.
    void remove(UInt32 clientID);
    AudioObjectID deviceOf(UInt32 clientID) const;
    UInt64 cyclesRun(AudioObjectID deviceID) const;
    UInt32 bufferFrames() const { return bufferFrames_; }

    // The default device `input`'s way changed: its followers move to it.
    void followDefault(bool input);
    // A device goes away: its IO stops, the clients of that very device go with it, and the
    // clients following a default wait for the next one.
    void forgetDevice(AudioObjectID deviceID);
    // The device list changed: clients whose device is back are attached again.
    void attachWaiting();
    void stopDevice(AudioObjectID deviceID);
    void stopAll();

    // The running IO of a device (NULL when it is not running), and every running IO.
    DeviceIO* running(AudioObjectID deviceID) const;
    std::vector<DeviceIO*> runningIO() const;
    // Holds the running IO of `deviceID` (if any) while `change` runs, then restarts its clock if
    // asked and lets it go on.
    void whileSuspended(AudioObjectID deviceID, bool restartClock, const std::function<void()>& change);

private:
    struct Client {
        AudioObjectID requested = 0;
        bool input = false;
        bool followsDefault = false;
        AudioObjectID device = 0;
        AudioObjectID heardOn = 0;
        IOProc proc;
        IOPending pending;
    };
    OSStatus attach(UInt32 clientID);
    void detach(UInt32 clientID);

    ServerObjects& objects_;
    IOScheduler& scheduler_;
    HostClock clock_;
    UInt32 bufferFrames_;
    UInt32 nextID_ = 1;
    std::map<UInt32, Client> clients_;
    std::map<AudioObjectID, std::unique_ptr<DeviceIO>> running_;
};

} // namespace qm
