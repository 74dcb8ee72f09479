#pragma once

#include "platform/audioserver/DeviceIO.h"
#include "platform/audioserver/HardwareDevice.h"
#include "platform/audioserver/IOScheduler.h"
#include "platform/audioserver/PlugInBundle.h"
#include "platform/audioserver/PlugInStorage.h"
#include "platform/audioserver/ServerFaults.h"
#include "platform/audioserver/ServerListeners.h"
#include "platform/audioserver/ServerObjects.h"
#include "platform/coreaudio/CoreAudio.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

class DesktopPlayback;
class DeviceRoster;
class Executor;
class ManualExecutor;
class SerialQueue;
class ServerAggregates;
class ServerClients;
class ServerPlugIns;
class ServerProperties;

// The in-process audio server. It loads the driver plug-ins of its plug-in folder and hosts them
// (storage, property-change notices, configuration changes), runs the IO cycles of every device
// that has clients, and answers the application's hardware calls: the system object (ID 1) with
// its device list and default devices, the properties of every device and stream, and aggregate
// devices. Every object has a server ID of its own; a plug-in's object IDs are mapped, so the
// plug-in's object 1 is not the system object.
//
// Thread-safe. IO callbacks run on the IO threads and must not call back into the server; property
// listeners run on the thread that made the change, after the server has let go of its lock.
//
// This class is the front: the work is done by its parts (ServerPlugIns, DeviceRoster,
// ServerAggregates, ServerClients, ServerListeners, ServerProperties, ServerFaults), all under
// one lock.
class AudioServer {
public:
    struct Options {
        // Where the plug-in bundles ("*.driver") are; empty: none.
        QString plugInFolder;
        // Where the plug-ins' settings are kept; empty: in memory only.
        QString storageFolder;
        // Threads: a real-time IO thread runs the running devices. Manual: nothing runs until `runCycles`,
        // the host clock is a manual one that `runCycles` moves, and the plug-ins' queued tasks wait
        // in `driverQueue()` until the test runs them (one manual server at a time: the host clock
        // and the plug-ins' queue are process-wide).
        IOScheduler::Mode ioMode = IOScheduler::Mode::Threads;
        // Where requested configuration changes are performed. NULL: on a queue of the server's
        // own with threads; only through `performConfigurationChanges` in manual mode.
        Executor* configurationExecutor = nullptr;
        // "Built-in Microphone" and "Built-in Output" over the desktop's default source and sink,
        // and the desktop's playback delivered to a default output that carries a loopback device.
        bool builtInDevices = true;
        // Where the desktop's sound server is (a libpulse server string such as
        // "unix:/run/user/1000/pulse/native"); empty: the desktop's own, wherever libpulse finds it.
        QString desktopServer;
        // Frames per IO cycle. 10 ms: the desktop's playback crosses two devices and a loopback on
        // its way to the recorder, and each cycle of each adds to the delay; shorter cycles would
        // wake the IO thread more often than the recorder's 20 ms frames need.
        UInt32 bufferFrames = 480;
    };

    explicit AudioServer(Options options);
    ~AudioServer();
    AudioServer(const AudioServer&) = delete;
    AudioServer& operator=(const AudioServer&) = delete;

    // The application's server: the build's plug-in folder (or $QM_AUDIO_PLUGIN_FOLDER), settings
    // in the user's configuration folder, a real-time IO thread, the built-in devices.
    static AudioServer& shared();
    static QString defaultPlugInFolder();

    // --- Plug-ins ---
    // Loads every bundle of the plug-in folder; returns how many loaded.
    int loadPlugIns();
    bool loadPlugIn(const QString& bundlePath, QString* error = nullptr);
    // Stops the plug-in's IO, drops its devices, drains its queued tasks, releases it, closes it.
    bool unloadPlugIn(const QString& bundleID);
    bool reloadPlugIn(const QString& bundleID, QString* error = nullptr);
    QStringList plugIns() const;
    // The loaded bundle (driver reference, host with its recorded notices); NULL when not loaded.
    PlugInBundle* plugIn(const QString& bundleID) const;
    // The server ID of a plug-in's object; 0 when the server has not seen it.
    AudioObjectID serverObjectID(const QString& bundleID, AudioObjectID driverObjectID) const;
    PlugInStorage& storage() { return storage_; }
    // Manual mode: the queue the plug-ins' deferred tasks wait in (NULL with threads).
    ManualExecutor* driverQueue() const { return driverQueue_.get(); }

    // --- Hardware and synthetic devices ---
    AudioObjectID addHardwareDevice(std::shared_ptr<HardwareDevice> device);
    bool removeHardwareDevice(AudioObjectID deviceID);

    // --- Application-side hardware calls ---
    Boolean hasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address);
    OSStatus isPropertySettable(AudioObjectID objectID, const AudioObjectPropertyAddress* address, Boolean* outSettable);
    OSStatus getPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32* outSize);
    // `ioSize` gives the room and receives the bytes written.
    OSStatus getPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                             const void* qualifier, UInt32* ioSize, void* outData);
    OSStatus setPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 size, const void* data);
    OSStatus createAggregateDevice(CFDictionaryRef description, AudioObjectID* outDeviceID);
    OSStatus destroyAggregateDevice(AudioObjectID deviceID);

    // Listeners hear changes of one object's properties; a wildcard selector or scope matches all.
    using PropertyListener = ServerListeners::Listener;
    UInt32 addPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                               PropertyListener listener);
    void removePropertyListener(UInt32 listenerID);

    // Shortcuts over the calls above.
    std::vector<AudioObjectID> devices() const;
    AudioObjectID defaultDevice(bool input) const;
    OSStatus setDefaultDevice(bool input, AudioObjectID deviceID);
    AudioObjectID deviceWithUID(const QString& uid) const;
    AudioObjectID deviceWithName(const QString& name) const;
    // What the server keeps of a device (name, UID, streams, channels, rate); empty when unknown.
    ServerDevice::Description deviceDescription(AudioObjectID deviceID) const;
    bool isAggregate(AudioObjectID deviceID) const;

    // --- IO clients ---
    // A client of a device, or with kAudioObjectSystemObject of the default input or output,
    // following it when it changes. The device's IO starts with its first client and stops with
    // its last. Returns the client ID, or 0 (with the status) when the device cannot run.
    UInt32 addInputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status = nullptr);
    UInt32 addOutputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status = nullptr);
    // Returns once the client's callback is not running; it is never called again.
    void removeClient(UInt32 clientID);
    // The device the desktop's playback is delivered to now (0: none; the desktop is not read).
    AudioObjectID desktopPlaybackDevice() const;

    // The device the client is attached to now (0 when none).
    AudioObjectID clientDevice(UInt32 clientID) const;
    bool isRunning(AudioObjectID deviceID) const;
    // Cycles run so far for the device (0 when it is not running).
    UInt64 cyclesRun(AudioObjectID deviceID) const;

    // Manual mode: every running device runs `n` cycles; returns the cycles run.
    int runCycles(int n);

    // --- Configuration changes ---
    // Performs every change the plug-ins asked for, each with its device's IO suspended, then
    // reads the devices again and announces what changed. Returns how many were performed.
    int performConfigurationChanges();

    // --- Fault injection (tests) ---
    // The next set of `selector` on `objectID` (0: any object) fails with `status`.
    void failNextSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus status);
    void failNextAggregateCreation(OSStatus status);
    void failNextCompositionWrite(OSStatus status);

private:
    using Scope = ServerListeners::Scope;
    void addDesktopDevices();

    Options options_;
    HostClock hostClock_;
    PlugInStorage storage_;
    std::unique_ptr<ManualExecutor> driverQueue_;
    std::unique_ptr<SerialQueue> configurationQueue_;
    std::unique_ptr<IOScheduler> scheduler_;

    // The parts, each under the lock that `listeners_` holds for them.
    mutable ServerListeners listeners_;
    ServerObjects objects_;
    ServerFaults faults_;
    std::unique_ptr<ServerClients> clients_;
    std::unique_ptr<ServerAggregates> aggregates_;
    std::unique_ptr<DeviceRoster> roster_;
    std::unique_ptr<ServerPlugIns> plugIns_;
    std::unique_ptr<ServerProperties> properties_;
    std::unique_ptr<DesktopPlayback> desktopPlayback_;
};

} // namespace qm
