#include "platform/audioserver/AudioServer.h"

#include "platform/audioserver/AggregateDevice.h"
#include "platform/audioserver/CFRef.h"
#include "platform/audioserver/HardwareServerDevice.h"
#include "platform/audioserver/PlugInDevice.h"
#include "platform/audioserver/QtAudioDevice.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"

#include <QDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#ifndef QM_AUDIO_PLUGIN_FOLDER
#define QM_AUDIO_PLUGIN_FOLDER ""
#endif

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

bool matches(const AudioObjectPropertyAddress& want, const AudioObjectPropertyAddress& got)
{
    return (want.mSelector == kAudioObjectPropertyScopeWildcard || want.mSelector == got.mSelector)
        && (want.mScope == kAudioObjectPropertyScopeWildcard || want.mScope == got.mScope);
}

AudioStreamBasicDescription floatFormat(Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4 * channels;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

HostClock machClock()
{
    HostClock c;
    c.now = [] { return mach_absolute_time(); };
    c.ticksPerSecond = [] {
        mach_timebase_info_data_t tb{};
        mach_timebase_info(&tb);
        return tb.numer ? 1e9 * static_cast<Float64>(tb.denom) / static_cast<Float64>(tb.numer) : 1e9;
    };
    return c;
}
} // namespace

struct AudioServer::LoadedPlugIn {
    std::unique_ptr<PlugInBundle> bundle;
    std::map<AudioObjectID, AudioObjectID> toServer;
    std::vector<AudioObjectID> devices; // server IDs of the devices it publishes now
    std::atomic<bool> unloading{false};
};

struct AudioServer::Object {
    enum class Type { PlugIn, Device, Stream };
    Type type = Type::Device;
    LoadedPlugIn* plugIn = nullptr; // PlugIn: the owner, and the object's own ID there
    AudioObjectID driverID = 0;
    AudioObjectID deviceID = 0;     // Stream: its device
    bool input = false;             // Stream: its direction
    AudioObjectID inputStream = 0;  // Device: its streams
    AudioObjectID outputStream = 0;
};

struct AudioServer::Client {
    AudioObjectID requested = 0;
    bool input = false;
    bool followsDefault = false;
    AudioObjectID device = 0;
    IOProc proc;
};

struct AudioServer::Listener {
    UInt32 id;
    AudioObjectID objectID;
    AudioObjectPropertyAddress address;
    PropertyListener fn;
};

// Holds the server's lock; when the outermost scope ends, the lock is let go and the changes
// announced meanwhile go to the listeners.
class AudioServer::Scope {
public:
    explicit Scope(const AudioServer& server) : s_(const_cast<AudioServer&>(server))
    {
        s_.mutex_.lock();
        ++s_.depth_;
    }
    ~Scope()
    {
        Notices notices;
        std::vector<Listener> listeners;
        if (--s_.depth_ == 0 && !s_.pending_.empty()) {
            notices.swap(s_.pending_);
            listeners = s_.listeners_;
        }
        s_.mutex_.unlock();
        for (const auto& [objectID, addresses] : notices)
            for (const auto& l : listeners) {
                if (l.objectID != objectID)
                    continue;
                std::vector<AudioObjectPropertyAddress> hit;
                for (const auto& a : addresses)
                    if (matches(l.address, a))
                        hit.push_back(a);
                if (!hit.empty())
                    l.fn(objectID, hit);
            }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    AudioServer& s_;
};

// --- Construction ---

AudioServer::AudioServer(Options options) : options_(std::move(options)), hostClock_(machClock()), storage_(options_.storageFolder)
{
    IOScheduler::Clock clock;
    clock.now = hostClock_.now;
    clock.ticksToNanos = [this](double ticks) { return ticks * 1e9 / hostClock_.ticksPerSecond(); };
    if (options_.ioMode == IOScheduler::Mode::Manual) {
        qm::ca::setManualHostTime(mach_absolute_time());
        clock.setNow = [](std::uint64_t t) { qm::ca::setManualHostTime(t); };
        driverQueue_ = std::make_unique<ManualExecutor>();
        qm::ca::setGlobalQueue(driverQueue_.get());
    }
    scheduler_ = std::make_unique<IOScheduler>(options_.ioMode, std::move(clock));
    configurationExecutor_ = options_.configurationExecutor;
    if (!configurationExecutor_ && options_.ioMode == IOScheduler::Mode::Threads) {
        configurationQueue_ = std::make_unique<SerialQueue>("qm.audio.config");
        configurationExecutor_ = configurationQueue_.get();
    }
    if (options_.builtInDevices) {
        addHardwareDevice(QtAudioDevice::builtInMicrophone());
        addHardwareDevice(QtAudioDevice::builtInOutput());
    }
}

AudioServer::~AudioServer()
{
    {
        // Nobody hears about a server going away: its listeners may already be gone.
        Scope s(*this);
        listeners_.clear();
    }
    for (const QString& id : plugIns())
        unloadPlugIn(id);
    std::vector<AudioObjectID> ids;
    {
        Scope s(*this);
        for (const auto& [id, io] : running_)
            ids.push_back(id);
        for (AudioObjectID id : ids)
            stopDevice(id);
        clients_.clear();
        listeners_.clear();
        pending_.clear();
    }
    configurationQueue_.reset(); // runs what is queued; the plug-ins are gone, so it finds nothing
    scheduler_.reset();
    if (driverQueue_)
        qm::ca::setGlobalQueue(nullptr);
}

QString AudioServer::defaultPlugInFolder()
{
    const QByteArray env = qgetenv("QM_AUDIO_PLUGIN_FOLDER");
    return env.isEmpty() ? QString::fromUtf8(QM_AUDIO_PLUGIN_FOLDER) : QString::fromLocal8Bit(env);
}

AudioServer& AudioServer::shared()
{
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
    Scope s(*this);
    const QString path = QDir(bundlePath).absolutePath();
    for (const auto& p : plugIns_)
        if (p->bundle->path() == path) {
            if (error)
                *error = path + QStringLiteral(": already loaded");
            return false;
        }
    auto bundle = PlugInBundle::load(path, storage_, error);
    if (!bundle)
        return false;
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundle->identifier()) {
            if (error)
                *error = path + QStringLiteral(": a bundle with this identifier is loaded");
            return false;
        }
    auto p = std::make_unique<LoadedPlugIn>();
    LoadedPlugIn* raw = p.get();
    p->bundle = std::move(bundle);
    p->bundle->host().onPropertiesChanged = [this, raw](const PropertyNotice& n) { onPlugInNotice(raw, n); };
    p->bundle->host().onConfigurationChangeRequested = [this] { onConfigurationChangeRequested(); };
    plugIns_.push_back(std::move(p));
    discover(*raw);
    rescan(*raw);
    announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyPlugInList)});
    return true;
}

bool AudioServer::unloadPlugIn(const QString& bundleID)
{
    std::unique_ptr<LoadedPlugIn> gone;
    {
        Scope s(*this);
        auto it = std::find_if(plugIns_.begin(), plugIns_.end(),
                               [&](const auto& p) { return p->bundle->identifier() == bundleID; });
        if (it == plugIns_.end())
            return false;
        unload(**it);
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

void AudioServer::unload(LoadedPlugIn& p)
{
    p.unloading = true;
    for (AudioObjectID id : p.devices)
        removeDevice(id);
    p.devices.clear();
    for (const auto& [driverID, serverID] : p.toServer)
        objects_.erase(serverID);
    devicesChanged();
    announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyPlugInList)});
}

bool AudioServer::reloadPlugIn(const QString& bundleID, QString* error)
{
    QString path;
    if (PlugInBundle* b = plugIn(bundleID))
        path = b->path();
    if (path.isEmpty() || !unloadPlugIn(bundleID)) {
        if (error)
            *error = bundleID + QStringLiteral(": not loaded");
        return false;
    }
    return loadPlugIn(path, error);
}

QStringList AudioServer::plugIns() const
{
    Scope s(*this);
    QStringList ids;
    for (const auto& p : plugIns_)
        ids << p->bundle->identifier();
    return ids;
}

PlugInBundle* AudioServer::plugIn(const QString& bundleID) const
{
    Scope s(*this);
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundleID)
            return p->bundle.get();
    return nullptr;
}

AudioObjectID AudioServer::serverObjectID(const QString& bundleID, AudioObjectID driverObjectID) const
{
    Scope s(*this);
    for (const auto& p : plugIns_)
        if (p->bundle->identifier() == bundleID) {
            const auto it = p->toServer.find(driverObjectID);
            return it == p->toServer.end() ? 0 : it->second;
        }
    return 0;
}

AudioObjectID AudioServer::mapDriverID(LoadedPlugIn& p, AudioObjectID driverID)
{
    if (driverID == kAudioObjectUnknown)
        return kAudioObjectUnknown;
    const auto it = p.toServer.find(driverID);
    if (it != p.toServer.end())
        return it->second;
    const AudioObjectID id = newID();
    p.toServer[driverID] = id;
    Object o;
    o.type = Object::Type::PlugIn;
    o.plugIn = &p;
    o.driverID = driverID;
    objects_[id] = o;
    return id;
}

void AudioServer::discover(LoadedPlugIn& p)
{
    // Every object the plug-in owns, all the way down, gets its server ID now, so that boxes,
    // streams and controls can be addressed before any list has named them.
    std::vector<AudioObjectID> todo{kDriverPlugInObject};
    std::set<AudioObjectID> seen;
    while (!todo.empty()) {
        const AudioObjectID obj = todo.back();
        todo.pop_back();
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

void AudioServer::rescan(LoadedPlugIn& p)
{
    const auto driverIDs = PlugInDevice::readIDs(p.bundle->driver(), kDriverPlugInObject,
                                                 globalAddress(kAudioPlugInPropertyDeviceList));
    std::vector<AudioObjectID> now;
    for (AudioObjectID d : driverIDs)
        now.push_back(mapDriverID(p, d));
    if (now == p.devices)
        return;
    for (AudioObjectID id : p.devices)
        if (std::find(now.begin(), now.end(), id) == now.end())
            removeDevice(id);
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (devices_.count(now[i]))
            continue;
        auto d = std::make_shared<PlugInDevice>(now[i], p.bundle->driver(), driverIDs[i], kServerClientID);
        d->refresh([this, &p](AudioObjectID driverID) { return mapDriverID(p, driverID); });
        addDevice(d);
    }
    p.devices = now;
    devicesChanged();
}

void AudioServer::onPlugInNotice(LoadedPlugIn* p, const PropertyNotice& notice)
{
    if (p->unloading)
        return;
    Scope s(*this);
    if (p->unloading)
        return;
    const AudioObjectID id = mapDriverID(*p, notice.objectID);
    if (notice.objectID == kDriverPlugInObject
        && std::any_of(notice.addresses.begin(), notice.addresses.end(),
                       [](const auto& a) { return a.mSelector == kAudioPlugInPropertyDeviceList; }))
        rescan(*p);
    announce(id, notice.addresses);
}

void AudioServer::onConfigurationChangeRequested()
{
    if (configurationExecutor_)
        configurationExecutor_->async([this] { performConfigurationChanges(); });
}

int AudioServer::performConfigurationChanges()
{
    Scope s(*this);
    int performed = 0;
    for (const auto& p : plugIns_) {
        if (p->unloading)
            continue;
        for (const ConfigurationChangeRequest& r : p->bundle->host().takeConfigurationChanges()) {
            AudioServerPlugInDriverRef driver = p->bundle->driver();
            // Every running device that uses one of this plug-in's devices, aggregates included.
            std::vector<DeviceIO*> suspended;
            for (const auto& [id, io] : running_) {
                bool uses = std::find(p->devices.begin(), p->devices.end(), id) != p->devices.end();
                if (auto* agg = dynamic_cast<AggregateDevice*>(&io->device()))
                    for (const auto& sub : agg->subDevices())
                        uses = uses || std::find(p->devices.begin(), p->devices.end(), sub->id()) != p->devices.end();
                if (uses) {
                    scheduler_->suspend(io.get());
                    suspended.push_back(io.get());
                }
            }
            struct Before {
                Float64 rate;
                std::vector<AudioObjectID> controls;
            };
            std::map<AudioObjectID, Before> before;
            const auto controls = [&](AudioObjectID driverID) {
                return PlugInDevice::readIDs(driver, driverID, globalAddress(kAudioObjectPropertyControlList));
            };
            for (AudioObjectID id : p->devices) {
                auto d = std::static_pointer_cast<PlugInDevice>(devices_[id]);
                before[id] = {d->description().sampleRate, controls(d->driverID())};
            }

            (*driver)->PerformDeviceConfigurationChange(driver, r.deviceID, r.action, r.info);
            ++performed;

            for (AudioObjectID id : p->devices) {
                auto d = std::static_pointer_cast<PlugInDevice>(devices_[id]);
                d->refresh([this, &p](AudioObjectID driverID) { return mapDriverID(*p, driverID); });
                std::vector<AudioObjectPropertyAddress> changed;
                if (d->description().sampleRate != before[id].rate)
                    changed.push_back(globalAddress(kAudioDevicePropertyNominalSampleRate));
                if (controls(d->driverID()) != before[id].controls)
                    changed.push_back(globalAddress(kAudioObjectPropertyControlList));
                if (!changed.empty())
                    announce(id, changed);
            }
            for (const auto& [id, dev] : devices_)
                if (auto* agg = dynamic_cast<AggregateDevice*>(dev.get()))
                    describeAggregate(*agg);
            for (DeviceIO* io : suspended) {
                io->restartClock();
                scheduler_->resume(io);
            }
        }
    }
    return performed;
}

// --- Devices ---

AudioObjectID AudioServer::addHardwareDevice(std::shared_ptr<HardwareDevice> hw)
{
    if (!hw)
        return 0;
    Scope s(*this);
    const auto& info = hw->info();
    const AudioObjectID id = newID();
    Object o;
    o.type = Object::Type::Device;
    ServerDevice::Description d;
    d.name = info.name;
    d.uid = info.uid;
    d.sampleRate = info.sampleRate;
    d.inputChannels = info.inputChannels;
    d.outputChannels = info.outputChannels;
    for (const bool input : {true, false}) {
        if ((input ? info.inputChannels : info.outputChannels) == 0)
            continue;
        const AudioObjectID sid = newID();
        Object so;
        so.type = Object::Type::Stream;
        so.deviceID = id;
        so.input = input;
        objects_[sid] = so;
        (input ? o.inputStream : o.outputStream) = sid;
        (input ? d.inputStreams : d.outputStreams).push_back(sid);
    }
    objects_[id] = o;
    auto device = std::make_shared<HardwareServerDevice>(id, std::move(hw), hostClock_);
    device->setDescription(d);
    addDevice(device);
    devicesChanged();
    return id;
}

bool AudioServer::removeHardwareDevice(AudioObjectID deviceID)
{
    Scope s(*this);
    auto d = device(deviceID);
    if (!d || d->kind() != ServerDevice::Kind::Hardware)
        return false;
    removeDevice(deviceID);
    devicesChanged();
    return true;
}

void AudioServer::addDevice(const std::shared_ptr<ServerDevice>& d)
{
    devices_[d->id()] = d;
}

void AudioServer::removeDevice(AudioObjectID deviceID)
{
    stopDevice(deviceID);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second.device == deviceID)
            it->second.device = 0;
        // A client of this very device has nowhere to go; one that follows the default moves on.
        if (!it->second.followsDefault && it->second.requested == deviceID)
            it = clients_.erase(it);
        else
            ++it;
    }
    devices_.erase(deviceID);
    const auto o = objects_.find(deviceID);
    if (o != objects_.end() && o->second.type == Object::Type::Device) {
        objects_.erase(o->second.inputStream);
        objects_.erase(o->second.outputStream);
        objects_.erase(o);
    }
}

void AudioServer::stopDevice(AudioObjectID deviceID)
{
    const auto it = running_.find(deviceID);
    if (it == running_.end())
        return;
    std::unique_ptr<DeviceIO> io = std::move(it->second);
    running_.erase(it);
    scheduler_->remove(io.get());
    io->stop();
    for (auto& [id, c] : clients_)
        if (c.device == deviceID)
            c.device = 0;
}

void AudioServer::devicesChanged()
{
    for (const auto& [id, dev] : devices_)
        if (auto* agg = dynamic_cast<AggregateDevice*>(dev.get()))
            resolveAggregate(*agg);
    chooseDefaults();
    for (auto& [id, c] : clients_)
        if (c.device == 0 && !c.followsDefault && devices_.count(c.requested))
            attach(id);
    announce(kAudioObjectSystemObject, {globalAddress(kAudioHardwarePropertyDevices),
                                        globalAddress(kAudioObjectPropertyOwnedObjects)});
}

bool AudioServer::canBeDefault(AudioObjectID deviceID, bool input) const
{
    const auto d = device(deviceID);
    if (!d)
        return false;
    const auto desc = d->description();
    return !desc.hidden && desc.canBeDefault && (input ? desc.inputChannels : desc.outputChannels) > 0;
}

void AudioServer::chooseDefaults()
{
    for (const bool input : {true, false}) {
        AudioObjectID& current = input ? defaultInput_ : defaultOutput_;
        if (canBeDefault(current, input))
            continue;
        AudioObjectID chosen = 0;
        for (const auto& [id, d] : devices_)
            if (d->kind() != ServerDevice::Kind::Aggregate && canBeDefault(id, input)) {
                chosen = id;
                break;
            }
        if (chosen == current)
            continue;
        current = chosen;
        announce(kAudioObjectSystemObject,
                 {globalAddress(input ? kAudioHardwarePropertyDefaultInputDevice
                                      : kAudioHardwarePropertyDefaultOutputDevice)});
        moveDefaultClients(input);
    }
}

std::shared_ptr<ServerDevice> AudioServer::device(AudioObjectID deviceID) const
{
    const auto it = devices_.find(deviceID);
    return it == devices_.end() ? nullptr : it->second;
}

const AudioServer::Object* AudioServer::object(AudioObjectID objectID) const
{
    const auto it = objects_.find(objectID);
    return it == objects_.end() ? nullptr : &it->second;
}

std::vector<AudioObjectID> AudioServer::devices() const
{
    Scope s(*this);
    std::vector<AudioObjectID> ids;
    for (const auto& [id, d] : devices_)
        if (!d->description().hidden)
            ids.push_back(id);
    return ids;
}

AudioObjectID AudioServer::defaultDevice(bool input) const
{
    Scope s(*this);
    return input ? defaultInput_ : defaultOutput_;
}

OSStatus AudioServer::setDefaultDevice(bool input, AudioObjectID deviceID)
{
    const AudioObjectPropertyAddress a =
        globalAddress(input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
    return setPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof deviceID, &deviceID);
}

AudioObjectID AudioServer::deviceWithUID(const QString& uid) const
{
    Scope s(*this);
    for (const auto& [id, d] : devices_)
        if (d->description().uid == uid)
            return id;
    return 0;
}

AudioObjectID AudioServer::deviceWithName(const QString& name) const
{
    Scope s(*this);
    for (const auto& [id, d] : devices_)
        if (!d->description().hidden && d->description().name == name)
            return id;
    return 0;
}

ServerDevice::Description AudioServer::deviceDescription(AudioObjectID deviceID) const
{
    Scope s(*this);
    const auto d = device(deviceID);
    return d ? d->description() : ServerDevice::Description{};
}

bool AudioServer::isAggregate(AudioObjectID deviceID) const
{
    Scope s(*this);
    const auto d = device(deviceID);
    return d && d->kind() == ServerDevice::Kind::Aggregate;
}

// --- Aggregates ---

void AudioServer::resolveAggregate(AggregateDevice& aggregate)
{
    const auto c = aggregate.composition();
    std::vector<std::shared_ptr<ServerDevice>> subs;
    std::shared_ptr<ServerDevice> master;
    for (const auto& sub : c.subDevices)
        for (const auto& [id, d] : devices_)
            if (d->kind() != ServerDevice::Kind::Aggregate && d->description().uid == sub.uid) {
                subs.push_back(d);
                if (sub.uid == c.master)
                    master = d;
                break;
            }
    const auto io = running_.find(aggregate.id());
    if (io != running_.end())
        scheduler_->suspend(io->second.get());
    aggregate.setSubDevices(std::move(subs), std::move(master));
    describeAggregate(aggregate);
    if (io != running_.end()) {
        io->second->restartClock();
        scheduler_->resume(io->second.get());
    }
}

void AudioServer::describeAggregate(AggregateDevice& aggregate)
{
    const auto c = aggregate.composition();
    ServerDevice::Description d;
    d.name = c.name;
    d.uid = c.uid;
    d.outputChannels = aggregate.outputChannels();
    const auto subs = aggregate.subDevices();
    d.sampleRate = 48000;
    for (const auto& sub : subs)
        if (sub->description().uid == c.master || sub == subs.front()) {
            d.sampleRate = sub->description().sampleRate;
            if (sub->description().uid == c.master)
                break;
        }
    if (const Object* o = object(aggregate.id()); o && d.outputChannels > 0)
        d.outputStreams.push_back(o->outputStream);
    aggregate.setDescription(d);
}

OSStatus AudioServer::createAggregateDevice(CFDictionaryRef description, AudioObjectID* outDeviceID)
{
    if (!outDeviceID)
        return kAudioHardwareIllegalOperationError;
    *outDeviceID = kAudioObjectUnknown;
    Scope s(*this);
    if (!creationFaults_.empty()) {
        const OSStatus st = creationFaults_.front();
        creationFaults_.erase(creationFaults_.begin());
        return st;
    }
    AggregateDevice::Composition c;
    if (!AggregateDevice::parse(description, c))
        return kAudioHardwareIllegalOperationError;
    for (const auto& [id, d] : devices_)
        if (d->description().uid == c.uid)
            return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = newID();
    const AudioObjectID streamID = newID();
    Object o;
    o.type = Object::Type::Device;
    o.outputStream = streamID;
    objects_[id] = o;
    Object so;
    so.type = Object::Type::Stream;
    so.deviceID = id;
    objects_[streamID] = so;
    auto aggregate = std::make_shared<AggregateDevice>(id, std::move(c), hostClock_, options_.bufferFrames);
    addDevice(aggregate);
    resolveAggregate(*aggregate);
    devicesChanged();
    *outDeviceID = id;
    return kAudioHardwareNoError;
}

OSStatus AudioServer::destroyAggregateDevice(AudioObjectID deviceID)
{
    Scope s(*this);
    const auto d = device(deviceID);
    if (!d || d->kind() != ServerDevice::Kind::Aggregate)
        return kAudioHardwareBadDeviceError;
    removeDevice(deviceID);
    devicesChanged();
    return kAudioHardwareNoError;
}

OSStatus AudioServer::setComposition(AggregateDevice& aggregate, UInt32 size, const void* data)
{
    if (size != sizeof(CFDictionaryRef))
        return kAudioHardwareBadPropertySizeError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    if (!compositionFaults_.empty()) {
        const OSStatus st = compositionFaults_.front();
        compositionFaults_.erase(compositionFaults_.begin());
        return st;
    }
    CFDictionaryRef dict = nullptr;
    std::memcpy(&dict, data, sizeof dict);
    AggregateDevice::Composition c;
    if (!AggregateDevice::parse(dict, c))
        return kAudioHardwareIllegalOperationError;
    // The UID is the device's identity: a composition may rename it but not re-identify it.
    if (c.uid != aggregate.composition().uid)
        return kAudioHardwareIllegalOperationError;
    const auto io = running_.find(aggregate.id());
    if (io != running_.end())
        scheduler_->suspend(io->second.get());
    aggregate.setComposition(std::move(c));
    resolveAggregate(aggregate);
    if (io != running_.end())
        scheduler_->resume(io->second.get());
    announce(aggregate.id(), {globalAddress(kAudioAggregateDevicePropertyComposition),
                              globalAddress(kAudioAggregateDevicePropertyFullSubDeviceList),
                              globalAddress(kAudioAggregateDevicePropertyMainSubDevice),
                              globalAddress(kAudioObjectPropertyName)});
    chooseDefaults();
    return kAudioHardwareNoError;
}

// --- Clients ---

UInt32 AudioServer::addInputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status)
{
    return addClient(deviceID, true, std::move(proc), status);
}

UInt32 AudioServer::addOutputClient(AudioObjectID deviceID, IOProc proc, OSStatus* status)
{
    return addClient(deviceID, false, std::move(proc), status);
}

UInt32 AudioServer::addClient(AudioObjectID deviceID, bool input, IOProc proc, OSStatus* status)
{
    Scope s(*this);
    const UInt32 id = nextClientID_++;
    Client c;
    c.requested = deviceID;
    c.input = input;
    c.followsDefault = deviceID == kAudioObjectSystemObject;
    c.proc = std::move(proc);
    clients_[id] = std::move(c);
    const OSStatus st = attach(id);
    if (status)
        *status = st;
    if (st != kAudioHardwareNoError) {
        clients_.erase(id);
        return 0;
    }
    return id;
}

OSStatus AudioServer::attach(UInt32 clientID)
{
    Client& c = clients_.at(clientID);
    const AudioObjectID target = c.followsDefault ? (c.input ? defaultInput_ : defaultOutput_) : c.requested;
    if (target == 0 && c.followsDefault)
        return kAudioHardwareNoError; // waits for a default device
    const auto d = device(target);
    if (!d)
        return kAudioHardwareBadDeviceError;
    const auto desc = d->description();
    if ((c.input ? desc.inputChannels : desc.outputChannels) == 0)
        return kAudioHardwareIllegalOperationError;
    auto it = running_.find(target);
    if (it == running_.end()) {
        auto io = std::make_unique<DeviceIO>(d, hostClock_, options_.bufferFrames);
        const OSStatus st = io->start();
        if (st != kAudioHardwareNoError)
            return st;
        it = running_.emplace(target, std::move(io)).first;
        scheduler_->add(it->second.get());
    }
    it->second->addClient(clientID, c.input, c.proc);
    c.device = target;
    return kAudioHardwareNoError;
}

void AudioServer::detach(UInt32 clientID)
{
    const auto cit = clients_.find(clientID);
    if (cit == clients_.end() || cit->second.device == 0)
        return;
    const AudioObjectID deviceID = cit->second.device;
    cit->second.device = 0;
    const auto it = running_.find(deviceID);
    if (it == running_.end())
        return;
    it->second->removeClient(clientID);
    if (!it->second->hasClients())
        stopDevice(deviceID);
}

void AudioServer::moveDefaultClients(bool input)
{
    const AudioObjectID target = input ? defaultInput_ : defaultOutput_;
    for (auto& [id, c] : clients_)
        if (c.followsDefault && c.input == input && c.device != target) {
            detach(id);
            attach(id);
        }
}

void AudioServer::removeClient(UInt32 clientID)
{
    Scope s(*this);
    detach(clientID);
    clients_.erase(clientID);
}

AudioObjectID AudioServer::clientDevice(UInt32 clientID) const
{
    Scope s(*this);
    const auto it = clients_.find(clientID);
    return it == clients_.end() ? 0 : it->second.device;
}

bool AudioServer::isRunning(AudioObjectID deviceID) const
{
    Scope s(*this);
    const auto d = device(deviceID);
    return d && d->isRunning();
}

UInt64 AudioServer::cyclesRun(AudioObjectID deviceID) const
{
    Scope s(*this);
    const auto it = running_.find(deviceID);
    return it == running_.end() ? 0 : it->second->cycles();
}

int AudioServer::runCycles(int n)
{
    return scheduler_->runCycles(n);
}

// --- Listeners ---

UInt32 AudioServer::addPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                        PropertyListener listener)
{
    Scope s(*this);
    const UInt32 id = nextListenerID_++;
    listeners_.push_back({id, objectID, address, std::move(listener)});
    return id;
}

void AudioServer::removePropertyListener(UInt32 listenerID)
{
    Scope s(*this);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.id == listenerID; }),
                     listeners_.end());
}

void AudioServer::announce(AudioObjectID objectID, std::vector<AudioObjectPropertyAddress> addresses)
{
    if (!addresses.empty())
        pending_.emplace_back(objectID, std::move(addresses));
}

// --- Fault injection ---

void AudioServer::failNextSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus status)
{
    Scope s(*this);
    setFaults_.push_back({objectID, selector, status});
}

void AudioServer::failNextAggregateCreation(OSStatus status)
{
    Scope s(*this);
    creationFaults_.push_back(status);
}

void AudioServer::failNextCompositionWrite(OSStatus status)
{
    Scope s(*this);
    compositionFaults_.push_back(status);
}

bool AudioServer::takeFault(std::vector<Fault>& faults, AudioObjectID objectID, AudioObjectPropertySelector selector,
                            OSStatus& status)
{
    const auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) {
        return (f.objectID == 0 || f.objectID == objectID) && f.selector == selector;
    });
    if (it == faults.end())
        return false;
    status = it->status;
    faults.erase(it);
    return true;
}

// --- Properties ---

Boolean AudioServer::hasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address)
{
    if (!address)
        return false;
    Scope s(*this);
    const Object* o = object(objectID);
    if (o && o->type == Object::Type::PlugIn) {
        AudioServerPlugInDriverRef d = o->plugIn->bundle->driver();
        return (*d)->HasProperty(d, o->driverID, 0, address);
    }
    if (objectID != kAudioObjectSystemObject && !o)
        return false;
    OSStatus st = kAudioHardwareNoError;
    nativeValue(objectID, o, *address, 0, nullptr, st);
    return st != kAudioHardwareUnknownPropertyError && st != kAudioHardwareBadObjectError;
}

OSStatus AudioServer::isPropertySettable(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                         Boolean* outSettable)
{
    if (!address || !outSettable)
        return kAudioHardwareIllegalOperationError;
    Scope s(*this);
    const Object* o = object(objectID);
    if (o && o->type == Object::Type::PlugIn) {
        AudioServerPlugInDriverRef d = o->plugIn->bundle->driver();
        return (*d)->IsPropertySettable(d, o->driverID, 0, address, outSettable);
    }
    if (objectID != kAudioObjectSystemObject && !o)
        return kAudioHardwareBadObjectError;
    if (!hasProperty(objectID, address))
        return kAudioHardwareUnknownPropertyError;
    *outSettable = nativeSettable(objectID, address->mSelector);
    return kAudioHardwareNoError;
}

OSStatus AudioServer::getPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                          UInt32 qualifierSize, const void* qualifier, UInt32* outSize)
{
    if (!address || !outSize)
        return kAudioHardwareIllegalOperationError;
    Scope s(*this);
    const Object* o = object(objectID);
    if (o && o->type == Object::Type::PlugIn) {
        AudioServerPlugInDriverRef d = o->plugIn->bundle->driver();
        return (*d)->GetPropertyDataSize(d, o->driverID, 0, address, qualifierSize, qualifier, outSize);
    }
    if (objectID != kAudioObjectSystemObject && !o)
        return kAudioHardwareBadObjectError;
    if (objectID == kAudioObjectSystemObject && address->mSelector == kAudioHardwarePropertyTranslateUIDToDevice) {
        *outSize = sizeof(AudioObjectID); // the size does not depend on the qualifier
        return kAudioHardwareNoError;
    }
    OSStatus st = kAudioHardwareNoError;
    const PropertyValue v = nativeValue(objectID, o, *address, qualifierSize, qualifier, st);
    if (st != kAudioHardwareNoError)
        return st;
    *outSize = v.size();
    return kAudioHardwareNoError;
}

OSStatus AudioServer::getPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                      UInt32 qualifierSize, const void* qualifier, UInt32* ioSize, void* outData)
{
    if (!address || !ioSize || !outData)
        return kAudioHardwareIllegalOperationError;
    Scope s(*this);
    const Object* o = object(objectID);
    if (o && o->type == Object::Type::PlugIn) {
        LoadedPlugIn& p = *o->plugIn;
        AudioServerPlugInDriverRef d = p.bundle->driver();
        UInt32 written = 0;
        const OSStatus st =
            (*d)->GetPropertyData(d, o->driverID, 0, address, qualifierSize, qualifier, *ioSize, &written, outData);
        if (st != kAudioHardwareNoError)
            return st;
        if (holdsObjectIDs(address->mSelector)) {
            auto* ids = static_cast<AudioObjectID*>(outData);
            for (UInt32 i = 0; i < written / sizeof(AudioObjectID); ++i)
                ids[i] = mapDriverID(p, ids[i]);
        }
        *ioSize = written;
        return st;
    }
    if (objectID != kAudioObjectSystemObject && !o)
        return kAudioHardwareBadObjectError;
    OSStatus st = kAudioHardwareNoError;
    const PropertyValue v = nativeValue(objectID, o, *address, qualifierSize, qualifier, st);
    if (st != kAudioHardwareNoError)
        return st;
    return v.write(*ioSize, ioSize, outData);
}

OSStatus AudioServer::setPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                      UInt32 qualifierSize, const void* qualifier, UInt32 size, const void* data)
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    Scope s(*this);
    OSStatus fault = kAudioHardwareNoError;
    if (takeFault(setFaults_, objectID, address->mSelector, fault))
        return fault;
    const Object* o = object(objectID);
    if (o && o->type == Object::Type::PlugIn) {
        AudioServerPlugInDriverRef d = o->plugIn->bundle->driver();
        return (*d)->SetPropertyData(d, o->driverID, 0, address, qualifierSize, qualifier, size, data);
    }
    if (objectID != kAudioObjectSystemObject && !o)
        return kAudioHardwareBadObjectError;
    return nativeSet(objectID, *address, size, data);
}

bool AudioServer::nativeSettable(AudioObjectID objectID, AudioObjectPropertySelector selector) const
{
    if (objectID == kAudioObjectSystemObject)
        return selector == kAudioHardwarePropertyDefaultInputDevice || selector == kAudioHardwarePropertyDefaultOutputDevice
            || selector == kAudioHardwarePropertyDefaultSystemOutputDevice;
    const auto d = device(objectID);
    return d && d->kind() == ServerDevice::Kind::Aggregate && selector == kAudioAggregateDevicePropertyComposition;
}

OSStatus AudioServer::nativeSet(AudioObjectID objectID, const AudioObjectPropertyAddress& a, UInt32 size,
                                const void* data)
{
    if (!nativeSettable(objectID, a.mSelector))
        return hasProperty(objectID, &a) ? kAudioHardwareIllegalOperationError : kAudioHardwareUnknownPropertyError;
    if (objectID != kAudioObjectSystemObject)
        return setComposition(static_cast<AggregateDevice&>(*device(objectID)), size, data);
    const bool input = a.mSelector == kAudioHardwarePropertyDefaultInputDevice;
    if (size != sizeof(AudioObjectID))
        return kAudioHardwareBadPropertySizeError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    AudioObjectID id = 0;
    std::memcpy(&id, data, sizeof id);
    if (!device(id))
        return kAudioHardwareBadDeviceError;
    if (!canBeDefault(id, input))
        return kAudioHardwareIllegalOperationError;
    AudioObjectID& current = input ? defaultInput_ : defaultOutput_;
    if (current != id) {
        current = id;
        announce(kAudioObjectSystemObject, {globalAddress(input ? kAudioHardwarePropertyDefaultInputDevice
                                                                : kAudioHardwarePropertyDefaultOutputDevice)});
        moveDefaultClients(input);
    }
    return kAudioHardwareNoError;
}

PropertyValue AudioServer::nativeValue(AudioObjectID self, const Object* obj, const AudioObjectPropertyAddress& a,
                                       UInt32 qualifierSize, const void* qualifier, OSStatus& status) const
{
    status = kAudioHardwareNoError;
    const auto sel = a.mSelector;

    if (self == kAudioObjectSystemObject) {
        switch (sel) {
        case kAudioObjectPropertyClass:
            return PropertyValue::u32(kAudioSystemObjectClassID);
        case kAudioObjectPropertyBaseClass:
            return PropertyValue::u32(kAudioObjectClassID);
        case kAudioObjectPropertyOwner:
            return PropertyValue::u32(kAudioObjectUnknown);
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioObjectID> ids;
            for (const auto& [id, d] : devices_)
                if (!d->description().hidden)
                    ids.push_back(id);
            return PropertyValue::ids(ids);
        }
        case kAudioHardwarePropertyPlugInList:
        case kAudioObjectPropertyOwnedObjects: {
            std::vector<AudioObjectID> ids;
            for (const auto& p : plugIns_) {
                const auto it = p->toServer.find(kDriverPlugInObject);
                if (it != p->toServer.end())
                    ids.push_back(it->second);
            }
            if (sel == kAudioObjectPropertyOwnedObjects)
                for (const auto& [id, d] : devices_)
                    if (d->kind() != ServerDevice::Kind::PlugIn)
                        ids.push_back(id);
            return PropertyValue::ids(ids);
        }
        case kAudioHardwarePropertyDefaultInputDevice:
            return PropertyValue::u32(defaultInput_);
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice:
            return PropertyValue::u32(defaultOutput_);
        case kAudioHardwarePropertyTranslateUIDToDevice: {
            CFStringRef uid = nullptr;
            if (qualifierSize != sizeof(CFStringRef) || !qualifier) {
                status = kAudioHardwareBadPropertySizeError;
                return {};
            }
            std::memcpy(&uid, qualifier, sizeof uid);
            const QString text = cfqt::toQString(uid);
            AudioObjectID found = 0;
            for (const auto& [id, d] : devices_)
                if (!text.isEmpty() && d->description().uid == text)
                    found = id;
            return PropertyValue::u32(found);
        }
        default:
            status = kAudioHardwareUnknownPropertyError;
            return {};
        }
    }

    if (!obj) {
        status = kAudioHardwareBadObjectError;
        return {};
    }
    const Object& o = *obj;
    if (o.type == Object::Type::Stream) {
        const auto d = device(o.deviceID);
        const auto desc = d ? d->description() : ServerDevice::Description{};
        const UInt32 channels = o.input ? desc.inputChannels : desc.outputChannels;
        switch (sel) {
        case kAudioObjectPropertyClass:
            return PropertyValue::u32(kAudioStreamClassID);
        case kAudioObjectPropertyBaseClass:
            return PropertyValue::u32(kAudioObjectClassID);
        case kAudioObjectPropertyOwner:
            return PropertyValue::u32(o.deviceID);
        case kAudioObjectPropertyOwnedObjects:
            return PropertyValue::ids({});
        case kAudioStreamPropertyIsActive:
            return PropertyValue::u32(1);
        case kAudioStreamPropertyDirection:
            return PropertyValue::u32(o.input ? 1 : 0);
        case kAudioStreamPropertyTerminalType:
            return PropertyValue::u32(o.input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
        case kAudioStreamPropertyStartingChannel:
            return PropertyValue::u32(1);
        case kAudioStreamPropertyLatency:
            return PropertyValue::u32(0);
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat: {
            const auto f = floatFormat(desc.sampleRate, channels);
            return PropertyValue::bytes(&f, sizeof f);
        }
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats: {
            const AudioStreamRangedDescription r{floatFormat(desc.sampleRate, channels), {desc.sampleRate, desc.sampleRate}};
            return PropertyValue::bytes(&r, sizeof r, sizeof r);
        }
        default:
            status = kAudioHardwareUnknownPropertyError;
            return {};
        }
    }

    // A hardware or aggregate device.
    const auto d = device(self);
    if (!d) {
        status = kAudioHardwareBadObjectError;
        return {};
    }
    const auto desc = d->description();
    const bool aggregate = d->kind() == ServerDevice::Kind::Aggregate;
    const bool inScope = a.mScope == kAudioObjectPropertyScopeInput;
    const bool outScope = a.mScope == kAudioObjectPropertyScopeOutput;
    std::vector<AudioObjectID> streams;
    if (!outScope)
        streams.insert(streams.end(), desc.inputStreams.begin(), desc.inputStreams.end());
    if (!inScope)
        streams.insert(streams.end(), desc.outputStreams.begin(), desc.outputStreams.end());
    const bool scopeHasStreams = (inScope && desc.inputChannels) || (outScope && desc.outputChannels);
    switch (sel) {
    case kAudioObjectPropertyClass:
        return PropertyValue::u32(aggregate ? kAudioAggregateDeviceClassID : kAudioDeviceClassID);
    case kAudioObjectPropertyBaseClass:
        return PropertyValue::u32(aggregate ? kAudioDeviceClassID : kAudioObjectClassID);
    case kAudioObjectPropertyOwner:
        return PropertyValue::u32(kAudioObjectSystemObject);
    case kAudioObjectPropertyName:
        return PropertyValue::string(desc.name);
    case kAudioObjectPropertyManufacturer:
        return PropertyValue::string(aggregate ? QStringLiteral("Quillmate")
                                               : static_cast<HardwareServerDevice&>(*d).device().info().manufacturer);
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
        return PropertyValue::string(desc.uid);
    case kAudioDevicePropertyTransportType: {
        UInt32 t = kAudioDeviceTransportTypeAggregate;
        if (!aggregate) {
            t = static_cast<HardwareServerDevice&>(*d).device().info().transportType;
            if (!t)
                t = kAudioDeviceTransportTypeVirtual;
        }
        return PropertyValue::u32(t);
    }
    case kAudioDevicePropertyDeviceIsAlive:
        return PropertyValue::u32(1);
    case kAudioDevicePropertyDeviceIsRunning:
        return PropertyValue::u32(d->isRunning() ? 1 : 0);
    case kAudioDevicePropertyIsHidden:
        return PropertyValue::u32(desc.hidden ? 1 : 0);
    case kAudioDevicePropertyClockDomain:
        return PropertyValue::u32(0);
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
        if (!scopeHasStreams) {
            status = kAudioHardwareUnknownPropertyError;
            return {};
        }
        return PropertyValue::u32(sel == kAudioDevicePropertyDeviceCanBeDefaultDevice
                                          || sel == kAudioDevicePropertyDeviceCanBeDefaultSystemDevice
                                      ? 1
                                      : 0);
    case kAudioDevicePropertyStreams:
        return PropertyValue::ids(streams);
    case kAudioObjectPropertyOwnedObjects: {
        if (aggregate && !inScope && !outScope)
            for (const auto& sub : static_cast<AggregateDevice&>(*d).subDevices())
                streams.push_back(sub->id());
        return PropertyValue::ids(streams);
    }
    case kAudioObjectPropertyControlList:
        return PropertyValue::ids({});
    case kAudioDevicePropertyNominalSampleRate:
        return PropertyValue::f64(desc.sampleRate);
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        const AudioValueRange r{desc.sampleRate, desc.sampleRate};
        return PropertyValue::bytes(&r, sizeof r, sizeof r);
    }
    case kAudioDevicePropertyZeroTimeStampPeriod:
        return PropertyValue::u32(HardwareServerDevice::kZeroTimeStampPeriod);
    case kAudioDevicePropertyBufferFrameSize:
        return PropertyValue::u32(options_.bufferFrames);
    default:
        break;
    }
    if (aggregate) {
        const auto c = static_cast<AggregateDevice&>(*d).composition();
        switch (sel) {
        case kAudioAggregateDevicePropertyComposition:
            return PropertyValue::cf(c.dictionary.get());
        case kAudioAggregateDevicePropertyMainSubDevice:
            return PropertyValue::string(c.master);
        case kAudioAggregateDevicePropertyFullSubDeviceList: {
            CFRef<CFMutableArrayRef> list =
                CFRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            for (const auto& sub : c.subDevices) {
                CFRef<CFStringRef> uid = CFRef<CFStringRef>::adopt(cfqt::newString(sub.uid));
                CFArrayAppendValue(list.get(), uid.get());
            }
            return PropertyValue::cf(list.get());
        }
        default:
            break;
        }
    }
    status = kAudioHardwareUnknownPropertyError;
    return {};
}

} // namespace qm
