#pragma once

#include "platform/audioserver/PlugInBundle.h"
#include "platform/coreaudio/CoreAudio.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace qm {

class DeviceRoster;
class Executor;
class IOScheduler;
class ManualExecutor;
class PlugInStorage;
class ServerAggregates;
class ServerClients;
class ServerListeners;
class ServerObjects;
struct ServerObject;

// One plug-in as the server holds it: the bundle, its object IDs mapped to server IDs, and the
// devices it publishes now.
struct LoadedPlugIn {
    std::unique_ptr<PlugInBundle> bundle;
    std::map<AudioObjectID, AudioObjectID> toServer;
    std::vector<AudioObjectID> devices; // server IDs
    std::atomic<bool> unloading{false};
};

// The server's driver plug-ins: loading and unloading them, giving each of their objects a server
// ID, following their device lists and property-change notices, performing the configuration
// changes they ask for, and answering the application's property calls for their objects.
//
// Owned by the `AudioServer`. Every call takes the server's lock itself (notices arrive on the
// plug-ins' threads); an unload lets it go while the plug-in's queued tasks drain.
class ServerPlugIns {
public:
    struct Parts {
        ServerListeners& listeners;
        ServerObjects& objects;
        ServerClients& clients;
        ServerAggregates& aggregates;
        DeviceRoster& roster;
        IOScheduler& scheduler;
        PlugInStorage& storage;
    };
    // `driverQueue`: manual mode's queue of the plug-ins' deferred tasks (NULL with threads).
    // `configurationExecutor`: where requested configuration changes run (NULL: only when asked).
    ServerPlugIns(Parts parts, ManualExecutor* driverQueue, Executor* configurationExecutor);

    bool load(const QString& bundlePath, QString* error);
    bool unload(const QString& bundleID);
    void unloadAll();
    QStringList identifiers() const;
    PlugInBundle* bundle(const QString& bundleID) const;
    AudioObjectID serverObjectID(const QString& bundleID, AudioObjectID driverObjectID) const;
    // The server IDs of the plug-ins' own objects, in load order.
    std::vector<AudioObjectID> plugInObjects() const;
    int performConfigurationChanges();

    // Property calls for an object of type PlugIn, answered by its driver; object IDs in the
    // answers are mapped to server IDs.
    Boolean hasProperty(const ServerObject& o, const AudioObjectPropertyAddress& address);
    OSStatus isPropertySettable(const ServerObject& o, const AudioObjectPropertyAddress& address, Boolean* outSettable);
    OSStatus getPropertyDataSize(const ServerObject& o, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32* outSize);
    OSStatus getPropertyData(const ServerObject& o, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32* ioSize, void* outData);
    OSStatus setPropertyData(const ServerObject& o, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 size, const void* data);

private:
    AudioObjectID mapDriverID(LoadedPlugIn& p, AudioObjectID driverID);
    void discover(LoadedPlugIn& p);
    void rescan(LoadedPlugIn& p);
    void takeDown(LoadedPlugIn& p);
    void onNotice(LoadedPlugIn* p, const PropertyNotice& notice);
    void onConfigurationChangeRequested();

    Parts parts_;
    ManualExecutor* driverQueue_;
    Executor* configurationExecutor_;
    std::vector<std::unique_ptr<LoadedPlugIn>> plugIns_;
};

} // namespace qm
