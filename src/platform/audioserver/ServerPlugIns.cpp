/*
 * Runs the plug-ins inside the server and translates their object IDs into the server's. Loading
 * hooks up a bundle's host callbacks, gives its objects server IDs and publishes its devices;
 * later notices from the plug-in are passed on to listeners, after a rescan if its device list
 * changed. Configuration changes are requested first and carried out later, with the affected IO
 * held. Property calls go to the plug-in's driver, and object IDs in its answers are mapped.
 * Unloading removes the plug-in under the lock but waits for its queued tasks outside it.
 */
#include "platform/audioserver/ServerPlugIns.h"

#include "platform/audioserver/AggregateDevice.h"
#include "platform/audioserver/DeviceRoster.h"
#include "platform/audioserver/IOScheduler.h"
#include "platform/audioserver/PlugInDevice.h"
#include "platform/audioserver/ServerAggregates.h"
#include "platform/audioserver/ServerClients.h"
#include "platform/audioserver/ServerListeners.h"
#include "platform/audioserver/ServerObjects.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/Log.h"

#include <QDir>
#include <algorithm>
#include <set>

namespace qm {

namespace {
// A plug-in's own object is always object 1 of that plug-in.
constexpr AudioObjectID kDriverPlugInObject = 1;
// The client ID the server uses towards plug-ins for all of its IO.
constexpr UInt32 kServerClientID = 1;

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Selectors whose values are object IDs: the plug-in's IDs are mapped to server IDs on the way out.
bool holdsObjectIDs(AudioObjectPropertySelector selector)
{
    // A selector left out here would hand out the plug-in's own IDs, which name other objects on
    // the server: 1 is the plug-in's own object there, but the system object here.
    switch (selector) {
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioPlugInPropertyBoxList:
    case kAudioPlugInPropertyDeviceList:
    case kAudioPlugInPropertyTranslateUIDToBox:
    case kAudioPlugInPropertyTranslateUIDToDevice:
    case kAudioBoxPropertyDeviceList:
    case kAudioDevicePropertyStreams:
    case kAudioObjectPropertyControlList:
    case kAudioDevicePropertyRelatedDevices:
        return true;
    default:
        return false;
    }
}

AudioServerPlugInDriverRef driverOf(const ServerObject& o)
{
    // Only for objects of type PlugIn; plugIn stays null for the devices and streams the server
    // answers for itself.
    return o.plugIn->bundle->driver();
}
} // namespace

using Scope = ServerListeners::Scope;

// Either executor may be null: without the driver queue, unload has no queue to advance, and
// without the configuration executor, requested changes wait until performConfigurationChanges is
// called.
ServerPlugIns::ServerPlugIns(Parts parts, ManualExecutor* driverQueue, Executor* configurationExecutor)
    : parts_(parts), driverQueue_(driverQueue), configurationExecutor_(configurationExecutor)
{
}

bool ServerPlugIns::load(const QString& bundlePath, QString* error)
{
    Scope s(parts_.listeners);
    // Made absolute so that two spellings of one path compare equal; symbolic links are not
    // resolved.
    const QString path = QDir(bundlePath).absolutePath();
    for (const auto& p : plugIns_)
        if (p->bundle->path() == path) {
            if (error)
                *error = path + QStringLiteral(": already loaded");
            return false;
        }
    auto bundle = PlugInBundle::load(path, parts_.storage, error);
    if (!bundle)
        return false;
    // The identifier is known only once the bundle is loaded. It must be unique because unload,
    // bundle and serverObjectID find a plug-in by it. On a clash the new bundle is dropped again
    // on return.
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundle->identifier()) {
            if (error)
                *error = path + QStringLiteral(": a bundle with this identifier is loaded");
            return false;
        }
    auto p = std::make_unique<LoadedPlugIn>();
    // The callbacks and the server objects keep this address. It stays valid when plugIns_ grows
    // or shifts, because the vector holds pointers and not the plug-ins themselves.
    LoadedPlugIn* raw = p.get();
    p->bundle = std::move(bundle);
    // Set before the plug-in is read below, so that a notice it sends during discovery is not
    // lost.
    p->bundle->host().onPropertiesChanged = [this, raw](const PropertyNotice& n) { onNotice(raw, n); };
    p->bundle->host().onConfigurationChangeRequested = [this] { onConfigurationChangeRequested(); };
    plugIns_.push_back(std::move(p));
    discover(*raw);
    rescan(*raw);
    parts_.listeners.announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyPlugInList)});
    return true;
}

// Works in two stages: under the lock the plug-in is taken down and moved out of the list, then
// its tasks are run out without the lock, and only then is it destroyed. The driver queue is
// advanced at most 1000 times, so a task that keeps queueing itself cannot hold up the unload for
// ever.
bool ServerPlugIns::unload(const QString& bundleID)
{
    std::unique_ptr<LoadedPlugIn> gone;
    {
        Scope s(parts_.listeners);
        auto it = std::find_if(plugIns_.begin(), plugIns_.end(),
                               [&](const auto& p) { return p->bundle->identifier() == bundleID; });
        if (it == plugIns_.end())
            return false;
        takeDown(**it);
        // Keeps the plug-in alive past the end of the Scope: queued tasks still reach it through
        // the raw pointer in its callbacks and read its unloading flag.
        gone = std::move(*it);
        plugIns_.erase(it);
    }
    // Outside the lock: the plug-in's queued tasks may be waiting for it (they find it unloading).
    if (driverQueue_)
        for (int i = 0; i < 1000 && driverQueue_->pendingCount() > 0; ++i)
            driverQueue_->advance(1.0);
    if (!PlugInBundle::drainDriverTasks(5.0))
        Log::line(QStringLiteral("audio server: tasks of %1 still queued at unload").arg(bundleID));
    gone.reset();
    return true;
}

void ServerPlugIns::unloadAll()
{
    // Goes through a copy of the identifiers, because unload erases from plugIns_.
    for (const QString& id : identifiers())
        unload(id);
}

void ServerPlugIns::takeDown(LoadedPlugIn& p)
{
    // Raised before anything is removed, so that a notice arriving during the take-down cannot map
    // new IDs or bring devices back through a rescan.
    p.unloading = true;
    for (AudioObjectID id : p.devices)
        parts_.roster.removeDevice(id);
    p.devices.clear();
    for (const auto& [driverID, serverID] : p.toServer)
        parts_.objects.eraseObject(serverID);
    parts_.roster.changed();
    parts_.listeners.announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyPlugInList)});
}

QStringList ServerPlugIns::identifiers() const
{
    Scope s(parts_.listeners);
    QStringList ids;
    for (const auto& p : plugIns_)
        ids << p->bundle->identifier();
    return ids;
}

// The lock is let go on return, so the pointer is good only until the plug-in is unloaded. NULL
// when no such bundle is loaded.
PlugInBundle* ServerPlugIns::bundle(const QString& bundleID) const
{
    Scope s(parts_.listeners);
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundleID)
            return p->bundle.get();
    return nullptr;
}

AudioObjectID ServerPlugIns::serverObjectID(const QString& bundleID, AudioObjectID driverObjectID) const
{
    Scope s(parts_.listeners);
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundleID) {
            // Only looks up: a driver object that has no server ID yet gives 0 and is not assigned
            // one.
            const auto it = p->toServer.find(driverObjectID);
            return it == p->toServer.end() ? 0 : it->second;
        }
    return 0;
}

std::vector<AudioObjectID> ServerPlugIns::plugInObjects() const
{
    Scope s(parts_.listeners);
    std::vector<AudioObjectID> ids;
    for (const auto& p : plugIns_) {
        const auto it = p->toServer.find(kDriverPlugInObject);
        if (it != p->toServer.end())
            ids.push_back(it->second);
    }
    return ids;
}

// Returns the server ID of a plug-in's object, making one at first sight. The pair is kept as long
// as the plug-in is loaded, so a device that leaves the list and comes back has its old ID. The
// unknown object maps to itself and gets no entry. Changes the server's objects, so the lock must
// be held.
AudioObjectID ServerPlugIns::mapDriverID(LoadedPlugIn& p, AudioObjectID driverID)
{
    if (driverID == kAudioObjectUnknown)
        return kAudioObjectUnknown;
    const auto it = p.toServer.find(driverID);
    if (it != p.toServer.end())
        return it->second;
    const AudioObjectID id = parts_.objects.newID();
    p.toServer[driverID] = id;
    ServerObject o;
    o.type = ServerObject::Type::PlugIn;
    o.plugIn = &p;
    o.driverID = driverID;
    parts_.objects.setObject(id, o);
    return id;
}

void ServerPlugIns::discover(LoadedPlugIn& p)
{
    // Every object the plug-in owns, all the way down, gets its server ID now, so that boxes,
    // streams and controls can be addressed before any list has named them.
    std::vector<AudioObjectID> todo{kDriverPlugInObject};
    std::set<AudioObjectID> seen;
    while (!todo.empty()) {
        const AudioObjectID obj = todo.back();
        todo.pop_back();
        // An object may be named twice, such as a device that is both an owned object and in the
        // device list. Reading each one once also ends the walk if ownership runs in a circle.
        if (!seen.insert(obj).second)
            continue;
        mapDriverID(p, obj);
        for (AudioObjectPropertySelector sel : {AudioObjectPropertySelector(kAudioObjectPropertyOwnedObjects),
                                                AudioObjectPropertySelector(kAudioPlugInPropertyDeviceList)})
            for (AudioObjectID child : PlugInDevice::readIDs(p.bundle->driver(), obj, globalAddress(sel)))
                if (child != kAudioObjectUnknown)
                    todo.push_back(child);
    }
}

void ServerPlugIns::rescan(LoadedPlugIn& p)
{
    const auto driverIDs = PlugInDevice::readIDs(p.bundle->driver(), kDriverPlugInObject,
                                                 globalAddress(kAudioPlugInPropertyDeviceList));
    // Runs parallel to driverIDs: now[i] is the server ID of driverIDs[i], which the creation of
    // devices below relies on.
    std::vector<AudioObjectID> now;
    for (AudioObjectID d : driverIDs)
        now.push_back(mapDriverID(p, d));
    // The comparison minds the order. A list that is merely reordered goes on, adds and removes
    // nothing, but is stored and reported to the roster.
    if (now == p.devices)
        return;
    for (AudioObjectID id : p.devices)
        if (std::find(now.begin(), now.end(), id) == now.end())
            parts_.roster.removeDevice(id);
    for (std::size_t i = 0; i < now.size(); ++i) {
        // A device that is already known keeps its object, and with it any IO that is running on
        // it.
        if (parts_.objects.device(now[i]))
            continue;
        auto d = std::make_shared<PlugInDevice>(now[i], p.bundle->driver(), driverIDs[i], kServerClientID);
        // Filled in before the roster gets the device, so that it is never listed with an empty
        // description. The mapping function gives its streams server IDs.
        d->refresh([this, &p](AudioObjectID driverID) { return mapDriverID(p, driverID); });
        parts_.roster.addDevice(d);
    }
    p.devices = now;
    parts_.roster.changed();
}

void ServerPlugIns::onNotice(LoadedPlugIn* p, const PropertyNotice& notice)
{
    if (p->unloading)
        return;
    Scope s(parts_.listeners);
    // Asked again because unload may have raised the flag while this thread waited for the lock.
    if (p->unloading)
        return;
    // An object the plug-in made after loading gets its server ID here, with its first notice.
    const AudioObjectID id = mapDriverID(*p, notice.objectID);
    // The rescan shares this Scope with the announcement, so listeners told of a new list find the
    // devices already in place.
    if (notice.objectID == kDriverPlugInObject
        && std::any_of(notice.addresses.begin(), notice.addresses.end(),
                       [](const auto& a) { return a.mSelector == kAudioPlugInPropertyDeviceList; }))
        rescan(*p);
    parts_.listeners.announce(id, notice.addresses);
}

void ServerPlugIns::onConfigurationChangeRequested()
{
    // Queued and not done here, so that the plug-in's request can return before the change is
    // performed.
    if (configurationExecutor_)
        configurationExecutor_->async([this] { performConfigurationChanges(); });
}

// Carries out the waiting requests of the plug-ins and returns how many were performed. Each
// request has its own round: hold the affected IO, note the old state, let the plug-in change,
// refresh the devices, announce what differs, and let the IO go on. The lock is held throughout,
// so listeners are called only after the IO has resumed.
int ServerPlugIns::performConfigurationChanges()
{
    Scope s(parts_.listeners);
    int performed = 0;
    for (const auto& p : plugIns_) {
        if (p->unloading)
            continue;
        for (const ConfigurationChangeRequest& r : p->bundle->host().takeConfigurationChanges()) {
            AudioServerPlugInDriverRef driver = p->bundle->driver();
            const auto ownDevice = [&](AudioObjectID id) {
                return std::find(p->devices.begin(), p->devices.end(), id) != p->devices.end();
            };
            // Every running device that uses one of this plug-in's devices, aggregates included.
            std::vector<DeviceIO*> suspended;
            for (DeviceIO* io : parts_.clients.runningIO()) {
                // An aggregate has its own ID, which is not among the plug-in's devices, so its
                // sub-devices are checked as well.
                bool uses = ownDevice(io->device().id());
                if (auto* agg = dynamic_cast<AggregateDevice*>(&io->device()))
                    for (const auto& sub : agg->subDevices())
                        uses = uses || ownDevice(sub->id());
                if (uses) {
                    parts_.scheduler.suspend(io);
                    suspended.push_back(io);
                }
            }
            struct Before {
                Float64 rate;
                std::vector<AudioObjectID> controls;
            };
            // Must be taken before the plug-in performs the change: the refresh afterwards
            // overwrites the old rate, and the controls are read live from the driver.
            std::map<AudioObjectID, Before> before;
            const auto controls = [&](AudioObjectID driverID) {
                return PlugInDevice::readIDs(driver, driverID, globalAddress(kAudioObjectPropertyControlList));
            };
            const auto plugInDevice = [&](AudioObjectID id) {
                // The cast holds because p->devices lists only devices that rescan created as
                // PlugInDevice.
                return std::static_pointer_cast<PlugInDevice>(parts_.objects.device(id));
            };
            for (AudioObjectID id : p->devices) {
                auto d = plugInDevice(id);
                before[id] = {d->description().sampleRate, controls(d->driverID())};
            }

            (*driver)->PerformDeviceConfigurationChange(driver, r.deviceID, r.action, r.info);
            ++performed;

            for (AudioObjectID id : p->devices) {
                auto d = plugInDevice(id);
                d->refresh([this, &p](AudioObjectID driverID) { return mapDriverID(*p, driverID); });
                std::vector<AudioObjectPropertyAddress> changed;
                // Going from 44100 to 48000 with the same controls announces the sample rate
                // alone; a change that alters neither announces nothing for the device.
                if (d->description().sampleRate != before[id].rate)
                    changed.push_back(globalAddress(kAudioDevicePropertyNominalSampleRate));
                if (controls(d->driverID()) != before[id].controls)
                    changed.push_back(globalAddress(kAudioObjectPropertyControlList));
                if (!changed.empty())
                    parts_.listeners.announce(id, changed);
            }
            // Done while the aggregates that use these devices are still suspended, so that no
            // cycle runs during the update.
            parts_.aggregates.describeAll();
            for (DeviceIO* io : suspended) {
                // Restarted before it resumes, since the old timeline may not fit the new rate.
                io->restartClock();
                parts_.scheduler.resume(io);
            }
        }
    }
    return performed;
}

// --- Properties of the plug-ins' objects ---

Boolean ServerPlugIns::hasProperty(const ServerObject& o, const AudioObjectPropertyAddress& address)
{
    // The plug-in is addressed by its own object ID, with 0 as the client process ID, so it cannot
    // tell which process asks. None of these property methods takes the lock itself.
    AudioServerPlugInDriverRef d = driverOf(o);
    return (*d)->HasProperty(d, o.driverID, 0, &address);
}

OSStatus ServerPlugIns::isPropertySettable(const ServerObject& o, const AudioObjectPropertyAddress& address,
                                           Boolean* outSettable)
{
    AudioServerPlugInDriverRef d = driverOf(o);
    return (*d)->IsPropertySettable(d, o.driverID, 0, &address, outSettable);
}

OSStatus ServerPlugIns::getPropertyDataSize(const ServerObject& o, const AudioObjectPropertyAddress& address,
                                            UInt32 qualifierSize, const void* qualifier, UInt32* outSize)
{
    AudioServerPlugInDriverRef d = driverOf(o);
    return (*d)->GetPropertyDataSize(d, o.driverID, 0, &address, qualifierSize, qualifier, outSize);
}

OSStatus ServerPlugIns::getPropertyData(const ServerObject& o, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32* ioSize, void* outData)
{
    LoadedPlugIn& p = *o.plugIn;
    AudioServerPlugInDriverRef d = driverOf(o);
    // The size is the room in outData on the way in and the bytes written on the way out; after a
    // failure it keeps its old value.
    UInt32 written = 0;
    const OSStatus st =
        (*d)->GetPropertyData(d, o.driverID, 0, &address, qualifierSize, qualifier, *ioSize, &written, outData);
    if (st != kAudioHardwareNoError)
        return st;
    if (holdsObjectIDs(address.mSelector)) {
        auto* ids = static_cast<AudioObjectID*>(outData);
        // Mapped in place, which works because both kinds of ID have the same size. With 8 bytes
        // written, two IDs are replaced; an unknown ID, as from a UID that matches nothing, stays
        // unknown.
        for (UInt32 i = 0; i < written / sizeof(AudioObjectID); ++i)
            ids[i] = mapDriverID(p, ids[i]);
    }
    *ioSize = written;
    return st;
}

OSStatus ServerPlugIns::setPropertyData(const ServerObject& o, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32 size, const void* data)
{
    AudioServerPlugInDriverRef d = driverOf(o);
    // Nothing is announced here. Listeners hear of the new value when the plug-in sends its own
    // notice, through onNotice.
    return (*d)->SetPropertyData(d, o.driverID, 0, &address, qualifierSize, qualifier, size, data);
}

} // namespace qm
