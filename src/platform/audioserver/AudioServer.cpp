/*
 * Fronts an in-process audio server: it builds the parts, wires them together and passes each call
 * to the one that does the work. Device, client, listener and property calls open a Scope on
 * listeners_ first, while plug-in calls and runCycles go straight to their part. Property calls
 * branch on the kind of object, so a plug-in's objects are answered by plugIns_ and other IDs by
 * properties_. The parts are built in order of dependence and torn down in reverse, after the
 * plug-ins are unloaded and the clients stopped.
 */
#include "platform/audioserver/AudioServer.h"

#include "platform/audioserver/DeviceRoster.h"
#include "platform/audioserver/DesktopDevice.h"
#include "platform/audioserver/DesktopPlayback.h"
#include "platform/audioserver/SilentDevice.h"
#include "platform/audioserver/ServerAggregates.h"
#include "platform/audioserver/ServerClients.h"
#include "platform/audioserver/ServerPlugIns.h"
#include "platform/audioserver/ServerProperties.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"

#include <QDir>

#ifndef QM_AUDIO_PLUGIN_FOLDER
#define QM_AUDIO_PLUGIN_FOLDER ""
#endif

namespace qm {

namespace {
HostClock machClock()
{
    HostClock c;
    c.now = [] { return mach_absolute_time(); };
    c.ticksPerSecond = [] {
        mach_timebase_info_data_t tb{};
        mach_timebase_info(&tb);
        // The timebase gives nanoseconds as ticks * numer / denom, so the rate is its inverse:
        // numer 125 and denom 3 make 24,000,000 ticks per second. The structure starts zeroed, so
        // a failed call leaves numer at 0 and the rate falls back to one tick per nanosecond
        // instead of dividing by zero.
        return tb.numer ? 1e9 * static_cast<Float64>(tb.denom) / static_cast<Float64>(tb.numer) : 1e9;
    };
    return c;
}
} // namespace

// --- Construction ---

AudioServer::AudioServer(Options options) : options_(std::move(options)), hostClock_(machClock()), storage_(options_.storageFolder)
{
    IOScheduler::Clock clock;
    clock.now = hostClock_.now;
    // At 24,000,000 ticks per second, 240,000 ticks become 10,000,000 ns, or 10 ms. The lambda
    // reads hostClock_ through this, which holds because the scheduler is a member and goes before
    // hostClock_ does.
    clock.ticksToNanos = [this](double ticks) { return ticks * 1e9 / hostClock_.ticksPerSecond(); };
    if (options_.ioMode == IOScheduler::Mode::Manual) {
        // Manual time begins at the present host time and then moves only as the scheduler calls
        // setNow. The clock and the global queue are both set for the whole process, not for this
        // server alone.
        qm::ca::setManualHostTime(mach_absolute_time());
        clock.setNow = [](std::uint64_t t) { qm::ca::setManualHostTime(t); };
        driverQueue_ = std::make_unique<ManualExecutor>();
        qm::ca::setGlobalQueue(driverQueue_.get());
    }
    scheduler_ = std::make_unique<IOScheduler>(options_.ioMode, std::move(clock));
    Executor* configurationExecutor = options_.configurationExecutor;
    // In manual mode without a given executor the pointer stays null, so that configuration
    // changes wait for performConfigurationChanges.
    if (!configurationExecutor && options_.ioMode == IOScheduler::Mode::Threads) {
        configurationQueue_ = std::make_unique<SerialQueue>("qm.audio.config");
        configurationExecutor = configurationQueue_.get();
    }

    // The order matters: each part is handed references to those before it, so the clients must
    // exist before the aggregates, both before the roster, and all three before the plug-ins.
    clients_ = std::make_unique<ServerClients>(objects_, *scheduler_, hostClock_, options_.bufferFrames);
    aggregates_ = std::make_unique<ServerAggregates>(objects_, *clients_, listeners_, faults_, hostClock_,
                                                     options_.bufferFrames);
    roster_ = std::make_unique<DeviceRoster>(objects_, *clients_, *aggregates_, listeners_, hostClock_);
    plugIns_ = std::make_unique<ServerPlugIns>(
        ServerPlugIns::Parts{listeners_, objects_, *clients_, *aggregates_, *roster_, *scheduler_, storage_},
        driverQueue_.get(), configurationExecutor);
    properties_ = std::make_unique<ServerProperties>(
        ServerProperties::Parts{objects_, *plugIns_, *roster_, *aggregates_, options_.bufferFrames});

    // Comes last because adding a device needs roster_.
    if (options_.builtInDevices)
        addDesktopDevices();
}

void AudioServer::addDesktopDevices()
{
    QString why;
    auto sound = DesktopSound::connect(options_.desktopServer, &why);
    if (!sound) {
        Log::line(QStringLiteral("audio server: no desktop sound server (%1); the built-in devices are silent and "
                                 "the desktop's playback is not heard")
                      .arg(why));
        addHardwareDevice(std::make_shared<SilentDevice>(DesktopDevice::builtInMicrophone(nullptr, options_.bufferFrames)->info()));
        addHardwareDevice(std::make_shared<SilentDevice>(DesktopDevice::builtInOutput(nullptr, options_.bufferFrames)->info()));
        return;
    }
    addHardwareDevice(DesktopDevice::builtInMicrophone(sound, options_.bufferFrames));
    const AudioObjectID output = addHardwareDevice(DesktopDevice::builtInOutput(sound, options_.bufferFrames));
    Scope s(listeners_);
    desktopPlayback_ = std::make_unique<DesktopPlayback>(objects_, *clients_, sound, output);
    // The callback dereferences desktopPlayback_, so it is installed after that object exists, and
    // the destructor removes it before stopping the playback.
    roster_->setRouteListener([this] { desktopPlayback_->update(); });
    // Both devices were added before the route listener was in place, so the first update has to
    // be made by hand.
    desktopPlayback_->update();
}

AudioObjectID AudioServer::desktopPlaybackDevice() const
{
    // Gives 0 when there is no desktop playback object, as when built-in devices are off or the
    // sound server could not be reached.
    Scope s(listeners_);
    return desktopPlayback_ ? desktopPlayback_->target() : 0;
}

AudioServer::~AudioServer()
{
    {
        // Nobody hears about a server going away: its listeners may already be gone.
        Scope s(listeners_);
        listeners_.clear();
        // Unloading the plug-ins changes the set of devices; without this, a route change could
        // wake the playback again after it was stopped.
        roster_->setRouteListener(nullptr);
        if (desktopPlayback_)
            desktopPlayback_->stop();
    }
    // Runs between the two Scopes, not inside one, as the other plug-in calls in this class do.
    // The parts it works with are all still alive here.
    plugIns_->unloadAll();
    {
        Scope s(listeners_);
        clients_->stopAll();
        // Cleared a second time because a listener could have been added after the first Scope
        // closed.
        listeners_.clear();
    }
    configurationQueue_.reset(); // runs what is queued; the plug-ins are gone, so it finds nothing
    // From here on the order is the reverse of construction, so no part outlives another that it
    // was given a reference to.
    desktopPlayback_.reset();
    properties_.reset();
    plugIns_.reset();
    roster_.reset();
    aggregates_.reset();
    clients_.reset();
    scheduler_.reset();
    // Only a server that installed its own queue takes it back. This happens before driverQueue_
    // itself is destroyed, so the process is not left with a dangling pointer.
    if (driverQueue_)
        qm::ca::setGlobalQueue(nullptr);
}

QString AudioServer::defaultPlugInFolder()
{
    const QByteArray env = qgetenv("QM_AUDIO_PLUGIN_FOLDER");
    // A variable that is set but empty counts as unset and gives the folder chosen at build time.
    return env.isEmpty() ? QString::fromUtf8(QM_AUDIO_PLUGIN_FOLDER) : QString::fromLocal8Bit(env);
}

AudioServer& AudioServer::shared()
{
    // Initialisation of a function-local static runs once, and other threads wait for it, so
    // callers get a server whose plug-ins have already been tried. Nothing reached from
    // loadPlugIns may call shared(), since re-entering the initialisation is undefined behaviour.
    static AudioServer* server = [] {
        Options o;
        o.plugInFolder = defaultPlugInFolder();
        o.storageFolder = PlugInStorage::defaultFolder();
        auto* s = new AudioServer(o); // lives as long as the process: IO may run until exit
        s->loadPlugIns();
        return s;
    }();
    return *server;
}

// --- Plug-ins ---

int AudioServer::loadPlugIns()
{
    if (options_.plugInFolder.isEmpty())
        return 0;
    const QDir dir(options_.plugInFolder);
    int loaded = 0;
    // Sorting by name keeps the load order the same from run to run. A bundle that fails is logged
    // and passed over: with three bundles and one failure the result is 2.
    for (const QString& name : dir.entryList({QStringLiteral("*.driver")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QString error;
        if (loadPlugIn(dir.filePath(name), &error))
            ++loaded;
        else
            Log::line(QStringLiteral("audio server: plug-in not loaded: ") + error);
    }
    return loaded;
}

bool AudioServer::loadPlugIn(const QString& bundlePath, QString* error)
{
    return plugIns_->load(bundlePath, error);
}

bool AudioServer::unloadPlugIn(const QString& bundleID)
{
    return plugIns_->unload(bundleID);
}

bool AudioServer::reloadPlugIn(const QString& bundleID, QString* error)
{
    QString path;
    // The path is copied out first because the bundle pointer may not be used once the plug-in is
    // unloaded.
    if (PlugInBundle* b = plugIn(bundleID))
        path = b->path();
    if (path.isEmpty() || !unloadPlugIn(bundleID)) {
        if (error)
            *error = bundleID + QStringLiteral(": not loaded");
        return false;
    }
    // The old instance is already gone at this point, so if loading fails the plug-in stays
    // unloaded and the error tells why.
    return loadPlugIn(path, error);
}

QStringList AudioServer::plugIns() const
{
    return plugIns_->identifiers();
}

PlugInBundle* AudioServer::plugIn(const QString& bundleID) const
{
    return plugIns_->bundle(bundleID);
}

AudioObjectID AudioServer::serverObjectID(const QString& bundleID, AudioObjectID driverObjectID) const
{
    return plugIns_->serverObjectID(bundleID, driverObjectID);
}

int AudioServer::performConfigurationChanges()
{
    return plugIns_->performConfigurationChanges();
}

// --- Devices ---

AudioObjectID AudioServer::addHardwareDevice(std::shared_ptr<HardwareDevice> device)
{
    if (!device)
        return 0;
    Scope s(listeners_);
    return roster_->addHardwareDevice(std::move(device));
}

bool AudioServer::removeHardwareDevice(AudioObjectID deviceID)
{
    Scope s(listeners_);
    return roster_->removeHardwareDevice(deviceID);
}

std::vector<AudioObjectID> AudioServer::devices() const
{
    Scope s(listeners_);
    return objects_.visibleDevices();
}

AudioObjectID AudioServer::defaultDevice(bool input) const
{
    Scope s(listeners_);
    return objects_.defaultDevice(input);
}

OSStatus AudioServer::setDefaultDevice(bool input, AudioObjectID deviceID)
{
    // Goes through the public property call, so a default device set here meets the same injected
    // faults and the same checks as one set by an application. The Scope is taken there.
    const AudioObjectPropertyAddress a{input ? kAudioHardwarePropertyDefaultInputDevice
                                             : kAudioHardwarePropertyDefaultOutputDevice,
                                       kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    return setPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof deviceID, &deviceID);
}

AudioObjectID AudioServer::deviceWithUID(const QString& uid) const
{
    Scope s(listeners_);
    return objects_.deviceWithUID(uid);
}

AudioObjectID AudioServer::deviceWithName(const QString& name) const
{
    Scope s(listeners_);
    return objects_.deviceWithName(name);
}

ServerDevice::Description AudioServer::deviceDescription(AudioObjectID deviceID) const
{
    Scope s(listeners_);
    const auto d = objects_.device(deviceID);
    // Returned by value, so the caller can go on using it after the Scope ends, even if the device
    // is removed.
    return d ? d->description() : ServerDevice::Description{};
}

bool AudioServer::isAggregate(AudioObjectID deviceID) const
{
    Scope s(listeners_);
    const auto d = objects_.device(deviceID);
    return d && d->kind() == ServerDevice::Kind::Aggregate;
}

// --- Aggregates ---

OSStatus AudioServer::createAggregateDevice(CFDictionaryRef description, AudioObjectID* outDeviceID)
{
    if (!outDeviceID)
        return kAudioHardwareIllegalOperationError;
    *outDeviceID = kAudioObjectUnknown;
    Scope s(listeners_);
    const OSStatus st = aggregates_->create(description, outDeviceID);
    // The roster is told only when a device was really made; a failed creation has changed no
    // device list.
    if (st == kAudioHardwareNoError)
        roster_->changed();
    return st;
}

OSStatus AudioServer::destroyAggregateDevice(AudioObjectID deviceID)
{
    Scope s(listeners_);
    // isAggregate opens a Scope of its own while this one is held, so Scopes must be able to nest
    // on one thread. An unknown ID is refused here too, because it is not an aggregate.
    if (!isAggregate(deviceID))
        return kAudioHardwareBadDeviceError;
    roster_->removeDevice(deviceID);
    roster_->changed();
    return kAudioHardwareNoError;
}

// --- Clients ---

UInt32 AudioServer::addInputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status)
{
    Scope s(listeners_);
    return clients_->add(deviceID, true, std::move(proc), status);
}

UInt32 AudioServer::addOutputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status)
{
    Scope s(listeners_);
    return clients_->add(deviceID, false, std::move(proc), status);
}

void AudioServer::removeClient(UInt32 clientID)
{
    Scope s(listeners_);
    clients_->remove(clientID);
}

AudioObjectID AudioServer::clientDevice(UInt32 clientID) const
{
    Scope s(listeners_);
    return clients_->deviceOf(clientID);
}

bool AudioServer::isRunning(AudioObjectID deviceID) const
{
    Scope s(listeners_);
    const auto d = objects_.device(deviceID);
    // An unknown device counts as not running.
    return d && d->isRunning();
}

UInt64 AudioServer::cyclesRun(AudioObjectID deviceID) const
{
    Scope s(listeners_);
    return clients_->cyclesRun(deviceID);
}

int AudioServer::runCycles(int n)
{
    return scheduler_->runCycles(n);
}

// --- Listeners ---

UInt32 AudioServer::addPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                        PropertyListener listener)
{
    Scope s(listeners_);
    return listeners_.add(objectID, address, std::move(listener));
}

void AudioServer::removePropertyListener(UInt32 listenerID)
{
    Scope s(listeners_);
    listeners_.remove(listenerID);
}

// --- Fault injection ---

void AudioServer::failNextSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus status)
{
    // Only arms the fault; setPropertyData uses it up on the next matching set.
    Scope s(listeners_);
    faults_.failNextSet(objectID, selector, status);
}

void AudioServer::failNextAggregateCreation(OSStatus status)
{
    Scope s(listeners_);
    faults_.failNextAggregateCreation(status);
}

void AudioServer::failNextCompositionWrite(OSStatus status)
{
    Scope s(listeners_);
    faults_.failNextCompositionWrite(status);
}

// --- Properties: a plug-in's objects are answered by the plug-in, the rest by the server's table ---

Boolean AudioServer::hasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address)
{
    // There is no status to return here, so a missing address reads as "no such property", whereas
    // the calls below answer it with an error.
    if (!address)
        return false;
    Scope s(listeners_);
    // An ID the server does not know gives a null object and falls through to properties_, which
    // then decides the answer. The object pointer is used only while the Scope is held.
    if (const ServerObject* o = objects_.object(objectID); o && o->type == ServerObject::Type::PlugIn)
        return plugIns_->hasProperty(*o, *address);
    return properties_->has(objectID, *address);
}

OSStatus AudioServer::isPropertySettable(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                         Boolean* outSettable)
{
    if (!address || !outSettable)
        return kAudioHardwareIllegalOperationError;
    Scope s(listeners_);
    if (const ServerObject* o = objects_.object(objectID); o && o->type == ServerObject::Type::PlugIn)
        return plugIns_->isPropertySettable(*o, *address, outSettable);
    return properties_->isSettable(objectID, *address, outSettable);
}

OSStatus AudioServer::getPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                          UInt32 qualifierSize, const void* qualifier, UInt32* outSize)
{
    if (!address || !outSize)
        return kAudioHardwareIllegalOperationError;
    Scope s(listeners_);
    if (const ServerObject* o = objects_.object(objectID); o && o->type == ServerObject::Type::PlugIn)
        return plugIns_->getPropertyDataSize(*o, *address, qualifierSize, qualifier, outSize);
    return properties_->size(objectID, *address, qualifierSize, qualifier, outSize);
}

OSStatus AudioServer::getPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                      UInt32 qualifierSize, const void* qualifier, UInt32* ioSize, void* outData)
{
    // All three pointers are checked before the Scope is taken, so neither a plug-in nor the
    // server's table sees a null one.
    if (!address || !ioSize || !outData)
        return kAudioHardwareIllegalOperationError;
    Scope s(listeners_);
    if (const ServerObject* o = objects_.object(objectID); o && o->type == ServerObject::Type::PlugIn)
        return plugIns_->getPropertyData(*o, *address, qualifierSize, qualifier, ioSize, outData);
    return properties_->get(objectID, *address, qualifierSize, qualifier, ioSize, outData);
}

OSStatus AudioServer::setPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                      UInt32 qualifierSize, const void* qualifier, UInt32 size, const void* data)
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    Scope s(listeners_);
    OSStatus fault = kAudioHardwareNoError;
    // Checked ahead of the branch, so an injected fault covers plug-in objects and the server's
    // own alike. The set then ends with the injected status and nothing is changed.
    if (faults_.takeSet(objectID, address->mSelector, fault))
        return fault;
    if (const ServerObject* o = objects_.object(objectID); o && o->type == ServerObject::Type::PlugIn)
        return plugIns_->setPropertyData(*o, *address, qualifierSize, qualifier, size, data);
    return properties_->set(objectID, *address, qualifierSize, qualifier, size, data);
}

} // namespace qm
