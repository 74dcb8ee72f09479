#pragma once

#include "platform/audioserver/HardwareDevice.h"
#include "platform/audioserver/HostClock.h"
#include "platform/audioserver/ServerDevice.h"

#include <functional>
#include <memory>

namespace qm {

class ServerAggregates;
class ServerClients;
class ServerListeners;
class ServerObjects;

// The server's device list as it changes: hardware devices come and go, any device can be taken
// away, and after each change the aggregates find their sub-devices again, the defaults are
// chosen again where they became impossible, waiting clients attach and the change is announced.
//
// Owned by the `AudioServer`; used under the server's lock.
class DeviceRoster {
public:
    DeviceRoster(ServerObjects& objects, ServerClients& clients, ServerAggregates& aggregates,
                 ServerListeners& listeners, HostClock clock);

    AudioObjectID addHardwareDevice(std::shared_ptr<HardwareDevice> device);
    bool removeHardwareDevice(AudioObjectID deviceID);
    void addDevice(const std::shared_ptr<ServerDevice>& device);
    // Stops the device, drops its own clients and its objects. `changed` must follow.
    void removeDevice(AudioObjectID deviceID);
    void changed();

    // Sets a default device ('dIn ' / 'dOut'); its followers move to it.
    OSStatus setDefault(bool input, AudioObjectID deviceID);
    // Where a default cannot be one any more, the first device that can takes its place.
    void chooseDefaults();
    // Called (under the lock) whenever the default output or the devices may have changed.
    void setRouteListener(std::function<void()> listener) { routeListener_ = std::move(listener); }

private:
    void defaultChanged(bool input);

    ServerObjects& objects_;
    ServerClients& clients_;
    ServerAggregates& aggregates_;
    ServerListeners& listeners_;
    HostClock clock_;
    std::function<void()> routeListener_;
};

} // namespace qm
