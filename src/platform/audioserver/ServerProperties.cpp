/*
 * Answers property calls on the system object, hardware and aggregate devices and streams from
 * static tables. Every instance call goes through `lookUp`, which resolves the object ID, fills a
 * `Request` and picks the `Row`; the caller then uses that row's flag, fixed size, getter or
 * setter. Getters build a `PropertyValue`, which `size` measures and `get` writes out, so both
 * work from the same value. No property state is kept here: it is read through `Parts` from the
 * objects, plug-ins, roster and aggregates, and setters pass their changes on to the roster and
 * the aggregates.
 */
#include "platform/audioserver/ServerProperties.h"

#include "platform/audioserver/AggregateDevice.h"
#include "platform/audioserver/CFRef.h"
#include "platform/audioserver/DeviceRoster.h"
#include "platform/audioserver/HardwareServerDevice.h"
#include "platform/audioserver/PropertyValue.h"
#include "platform/audioserver/ServerAggregates.h"
#include "platform/audioserver/ServerObjects.h"
#include "platform/audioserver/ServerPlugIns.h"

#include <cstring>
#include <optional>
#include <span>

namespace qm {

namespace {

// One property call on one of the server's own objects.
struct Request {
    // A reference, like `address` below, so a request must not outlive the call that built it.
    const ServerProperties::Parts& parts;
    AudioObjectID objectID;
    const ServerObject* object;           // NULL for the system object
    // Shared ownership keeps the device alive until the request is dropped.
    std::shared_ptr<ServerDevice> device; // a device: itself; a stream: its device (NULL when gone)
    const AudioObjectPropertyAddress& address;
    UInt32 qualifierSize;
    const void* qualifier;

    // Falls back to a default description, so the getters of a stream whose device is gone need no
    // NULL check of their own.
    ServerDevice::Description description() const { return device ? device->description() : ServerDevice::Description{}; }
    bool aggregate() const { return device && device->kind() == ServerDevice::Kind::Aggregate; }
    // An unchecked downcast: call it only where `aggregate()` is true. The getters in
    // `kAggregateRows` rely on `lookUp` searching that table for aggregates alone.
    AggregateDevice& asAggregate() const { return static_cast<AggregateDevice&>(*device); }
    // In the global scope both this and `outScope` are false, which the scope helpers below use to
    // tell it apart.
    bool inScope() const { return address.mScope == kAudioObjectPropertyScopeInput; }
    bool outScope() const { return address.mScope == kAudioObjectPropertyScopeOutput; }
};

// A property of one kind of object. `get` is filled in for every row, because `size` and `get`
// call it unchecked.
struct Row {
    AudioObjectPropertySelector selector;
    // NULL: the property exists in every scope.
    bool (*exists)(const Request&);
    // A row with true here must also have a `set`, since `ServerProperties::set` tests only this
    // flag before calling it.
    bool settable;
    // Non-zero: the size whatever the qualifier (the value itself needs one).
    UInt32 fixedSize;
    // The value, or a status other than kAudioHardwareNoError.
    PropertyValue (*get)(const Request&, OSStatus& status);
    // Settable rows: checks size and data, then changes the state.
    OSStatus (*set)(const Request&, UInt32 size, const void* data);
};

// Describes interleaved 32-bit float PCM, where a packet is a single frame and the byte counts
// follow from the channels: 2 channels give 8 bytes per frame and per packet.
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

// Makes a getter for a fixed UInt32 value. The value is a template argument, so each use is a
// plain function whose address fits `Row::get`.
template <UInt32 V> PropertyValue constant(const Request&, OSStatus&)
{
    return PropertyValue::u32(V);
}

// --- The system object ---

PropertyValue systemDevices(const Request& r, OSStatus&)
{
    return PropertyValue::ids(r.parts.objects.visibleDevices());
}

PropertyValue systemPlugIns(const Request& r, OSStatus&)
{
    return PropertyValue::ids(r.parts.plugIns.plugInObjects());
}

// Plug-in objects come first, then the devices that are not of kind `PlugIn`; those are left out
// of the system object's own list. Hidden devices are not filtered here.
PropertyValue systemOwned(const Request& r, OSStatus&)
{
    std::vector<AudioObjectID> ids = r.parts.plugIns.plugInObjects();
    for (const auto& [id, d] : r.parts.objects.devices())
        if (d->kind() != ServerDevice::Kind::PlugIn)
            ids.push_back(id);
    return PropertyValue::ids(ids);
}

template <bool Input> PropertyValue defaultDevice(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.parts.objects.defaultDevice(Input));
}

// Size is checked before data, so a wrong size is reported even when the data is NULL. Whether the
// ID can become the default is for the roster to decide, and its status is returned as it is.
template <bool Input> OSStatus setDefaultDevice(const Request& r, UInt32 size, const void* data)
{
    if (size != sizeof(AudioObjectID))
        return kAudioHardwareBadPropertySizeError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    AudioObjectID id = 0;
    // Copied bytewise because the caller's pointer need not be aligned for an ID.
    std::memcpy(&id, data, sizeof id);
    return r.parts.roster.setDefault(Input, id);
}

// Finds a device by the UID string passed as the qualifier. An unknown UID is not an error: the
// answer is then ID 0. An empty string matches nothing, and if two devices shared a UID the later
// one in the map would win.
PropertyValue translateUID(const Request& r, OSStatus& status)
{
    CFStringRef uid = nullptr;
    // Only the value needs the qualifier. The row's `fixedSize` lets `size` answer without coming
    // here.
    if (r.qualifierSize != sizeof(CFStringRef) || !r.qualifier) {
        status = kAudioHardwareBadPropertySizeError;
        return {};
    }
    // The qualifier points to a CFStringRef, so what is copied is the reference and not the
    // characters.
    std::memcpy(&uid, r.qualifier, sizeof uid);
    const QString text = cfqt::toQString(uid);
    AudioObjectID found = 0;
    for (const auto& [id, d] : r.parts.objects.devices())
        if (!text.isEmpty() && d->description().uid == text)
            found = id;
    return PropertyValue::u32(found);
}

// The default output and default system output rows share their functions, so setting either one
// changes what both report. The three default-device rows are the only settable ones.
const Row kSystemRows[] = {
    {kAudioObjectPropertyClass, nullptr, false, 0, constant<kAudioSystemObjectClassID>, nullptr},
    {kAudioObjectPropertyBaseClass, nullptr, false, 0, constant<kAudioObjectClassID>, nullptr},
    {kAudioObjectPropertyOwner, nullptr, false, 0, constant<kAudioObjectUnknown>, nullptr},
    {kAudioHardwarePropertyDevices, nullptr, false, 0, systemDevices, nullptr},
    {kAudioHardwarePropertyPlugInList, nullptr, false, 0, systemPlugIns, nullptr},
    {kAudioObjectPropertyOwnedObjects, nullptr, false, 0, systemOwned, nullptr},
    {kAudioHardwarePropertyDefaultInputDevice, nullptr, true, 0, defaultDevice<true>, setDefaultDevice<true>},
    {kAudioHardwarePropertyDefaultOutputDevice, nullptr, true, 0, defaultDevice<false>, setDefaultDevice<false>},
    {kAudioHardwarePropertyDefaultSystemOutputDevice, nullptr, true, 0, defaultDevice<false>, setDefaultDevice<false>},
    {kAudioHardwarePropertyTranslateUIDToDevice, nullptr, false, sizeof(AudioObjectID), translateUID, nullptr},
};

// --- Streams ---

UInt32 streamChannels(const Request& r)
{
    // `r.object` is set for every stream request. The count is that of the device's whole input or
    // output side: a device with 1 input and 2 outputs gives 1 for its input stream and 2 for its
    // output stream.
    const auto desc = r.description();
    return r.object->input ? desc.inputChannels : desc.outputChannels;
}

// Taken from the stream's own record and not from the device, so it still answers when the device
// is gone.
PropertyValue streamOwner(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.object->deviceID);
}

PropertyValue noIDs(const Request&, OSStatus&)
{
    return PropertyValue::ids({});
}

// Core Audio's convention: 1 is input, 0 is output.
PropertyValue streamDirection(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.object->input ? 1 : 0);
}

PropertyValue streamTerminal(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.object->input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
}

// Serves both the virtual and the physical format, so the two are always equal.
PropertyValue streamFormat(const Request& r, OSStatus&)
{
    const auto f = floatFormat(r.description().sampleRate, streamChannels(r));
    return PropertyValue::bytes(&f, sizeof f);
}

// Offers one entry, the current format, with a rate range whose ends are equal: at 48000 Hz the
// range is 48000 to 48000.
PropertyValue streamFormats(const Request& r, OSStatus&)
{
    const Float64 rate = r.description().sampleRate;
    const AudioStreamRangedDescription range{floatFormat(rate, streamChannels(r)), {rate, rate}};
    return PropertyValue::bytes(&range, sizeof range, sizeof range);
}

// No row has an `exists` test, so a stream answers alike in every scope, and none is settable, so
// a format cannot be changed through these rows.
const Row kStreamRows[] = {
    {kAudioObjectPropertyClass, nullptr, false, 0, constant<kAudioStreamClassID>, nullptr},
    {kAudioObjectPropertyBaseClass, nullptr, false, 0, constant<kAudioObjectClassID>, nullptr},
    {kAudioObjectPropertyOwner, nullptr, false, 0, streamOwner, nullptr},
    {kAudioObjectPropertyOwnedObjects, nullptr, false, 0, noIDs, nullptr},
    {kAudioStreamPropertyIsActive, nullptr, false, 0, constant<1>, nullptr},
    {kAudioStreamPropertyDirection, nullptr, false, 0, streamDirection, nullptr},
    {kAudioStreamPropertyTerminalType, nullptr, false, 0, streamTerminal, nullptr},
    {kAudioStreamPropertyStartingChannel, nullptr, false, 0, constant<1>, nullptr},
    {kAudioStreamPropertyLatency, nullptr, false, 0, constant<0>, nullptr},
    {kAudioStreamPropertyVirtualFormat, nullptr, false, 0, streamFormat, nullptr},
    {kAudioStreamPropertyPhysicalFormat, nullptr, false, 0, streamFormat, nullptr},
    {kAudioStreamPropertyAvailableVirtualFormats, nullptr, false, 0, streamFormats, nullptr},
    {kAudioStreamPropertyAvailablePhysicalFormats, nullptr, false, 0, streamFormats, nullptr},
};

// --- Hardware and aggregate devices ---

// The device has streams in the scope asked for (input or output; never in the global scope).
bool scopeHasStreams(const Request& r)
{
    // Goes by channel counts and not by the stream lists. With 0 inputs and 2 outputs, the rows
    // using this test exist in the output scope only, and a call in the input or global scope gets
    // 'who?'.
    const auto desc = r.description();
    return (r.inScope() && desc.inputChannels) || (r.outScope() && desc.outputChannels);
}

// The device's streams in the scope asked for (both ways in the global scope).
std::vector<AudioObjectID> scopeStreams(const Request& r)
{
    const auto desc = r.description();
    std::vector<AudioObjectID> streams;
    // Each side is left out only when the opposite scope is asked for, so the global scope passes
    // both tests and lists input streams before output streams.
    if (!r.outScope())
        streams.insert(streams.end(), desc.inputStreams.begin(), desc.inputStreams.end());
    if (!r.inScope())
        streams.insert(streams.end(), desc.outputStreams.begin(), desc.outputStreams.end());
    return streams;
}

// Works as a pair with `deviceBaseClass`: an aggregate is an aggregate device based on a device,
// and other devices are a device based on an object.
PropertyValue deviceClass(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.aggregate() ? kAudioAggregateDeviceClassID : kAudioDeviceClassID);
}

PropertyValue deviceBaseClass(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.aggregate() ? kAudioDeviceClassID : kAudioObjectClassID);
}

PropertyValue deviceName(const Request& r, OSStatus&)
{
    return PropertyValue::string(r.description().name);
}

// An aggregate has no hardware info to read and gets a fixed name. The cast in the other branch
// needs a `HardwareServerDevice`, so `aggregate()` has to be tested first.
PropertyValue deviceManufacturer(const Request& r, OSStatus&)
{
    return PropertyValue::string(r.aggregate() ? QStringLiteral("Quillmate")
                                               : static_cast<HardwareServerDevice&>(*r.device).device().info().manufacturer);
}

PropertyValue deviceUID(const Request& r, OSStatus&)
{
    return PropertyValue::string(r.description().uid);
}

PropertyValue deviceTransport(const Request& r, OSStatus&)
{
    UInt32 t = kAudioDeviceTransportTypeAggregate;
    if (!r.aggregate()) {
        t = static_cast<HardwareServerDevice&>(*r.device).device().info().transportType;
        // A hardware device that states no transport type (0) is reported as virtual.
        if (!t)
            t = kAudioDeviceTransportTypeVirtual;
    }
    return PropertyValue::u32(t);
}

// `r.device` can be used unchecked in the device getters, because `lookUp` refuses a device ID
// that has no device behind it.
PropertyValue deviceRunning(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.device->isRunning() ? 1 : 0);
}

PropertyValue deviceHidden(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.description().hidden ? 1 : 0);
}

PropertyValue deviceStreams(const Request& r, OSStatus&)
{
    return PropertyValue::ids(scopeStreams(r));
}

PropertyValue deviceOwned(const Request& r, OSStatus&)
{
    std::vector<AudioObjectID> owned = scopeStreams(r);
    // Sub-devices belong to neither direction, so they are added in the global scope only; in the
    // input scope an aggregate lists just its input streams.
    if (r.aggregate() && !r.inScope() && !r.outScope())
        for (const auto& sub : r.asAggregate().subDevices())
            owned.push_back(sub->id());
    return PropertyValue::ids(owned);
}

PropertyValue deviceRate(const Request& r, OSStatus&)
{
    return PropertyValue::f64(r.description().sampleRate);
}

// As with the stream formats, the range holds the current rate alone.
PropertyValue deviceRates(const Request& r, OSStatus&)
{
    const Float64 rate = r.description().sampleRate;
    const AudioValueRange range{rate, rate};
    return PropertyValue::bytes(&range, sizeof range, sizeof range);
}

// One value from `Parts` for the whole server, so each device reports the same buffer size.
PropertyValue deviceBufferFrames(const Request& r, OSStatus&)
{
    return PropertyValue::u32(r.parts.bufferFrames);
}

// Also the fallback table for aggregates, so a getter here must work for both kinds of device.
// None of the rows is settable, including the sample rate and the buffer size. The rows for being
// a default device hold a constant 1: a scope without channels has no such property, rather than a
// value of 0.
const Row kDeviceRows[] = {
    {kAudioObjectPropertyClass, nullptr, false, 0, deviceClass, nullptr},
    {kAudioObjectPropertyBaseClass, nullptr, false, 0, deviceBaseClass, nullptr},
    {kAudioObjectPropertyOwner, nullptr, false, 0, constant<kAudioObjectSystemObject>, nullptr},
    {kAudioObjectPropertyName, nullptr, false, 0, deviceName, nullptr},
    {kAudioObjectPropertyManufacturer, nullptr, false, 0, deviceManufacturer, nullptr},
    {kAudioDevicePropertyDeviceUID, nullptr, false, 0, deviceUID, nullptr},
    {kAudioDevicePropertyModelUID, nullptr, false, 0, deviceUID, nullptr},
    {kAudioDevicePropertyTransportType, nullptr, false, 0, deviceTransport, nullptr},
    {kAudioDevicePropertyDeviceIsAlive, nullptr, false, 0, constant<1>, nullptr},
    {kAudioDevicePropertyDeviceIsRunning, nullptr, false, 0, deviceRunning, nullptr},
    {kAudioDevicePropertyIsHidden, nullptr, false, 0, deviceHidden, nullptr},
    {kAudioDevicePropertyClockDomain, nullptr, false, 0, constant<0>, nullptr},
    {kAudioDevicePropertyDeviceCanBeDefaultDevice, scopeHasStreams, false, 0, constant<1>, nullptr},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, scopeHasStreams, false, 0, constant<1>, nullptr},
    {kAudioDevicePropertyLatency, scopeHasStreams, false, 0, constant<0>, nullptr},
    {kAudioDevicePropertySafetyOffset, scopeHasStreams, false, 0, constant<0>, nullptr},
    {kAudioDevicePropertyStreams, nullptr, false, 0, deviceStreams, nullptr},
    {kAudioObjectPropertyOwnedObjects, nullptr, false, 0, deviceOwned, nullptr},
    {kAudioObjectPropertyControlList, nullptr, false, 0, noIDs, nullptr},
    {kAudioDevicePropertyNominalSampleRate, nullptr, false, 0, deviceRate, nullptr},
    {kAudioDevicePropertyAvailableNominalSampleRates, nullptr, false, 0, deviceRates, nullptr},
    {kAudioDevicePropertyZeroTimeStampPeriod, nullptr, false, 0, constant<HardwareServerDevice::kZeroTimeStampPeriod>,
     nullptr},
    {kAudioDevicePropertyBufferFrameSize, nullptr, false, 0, deviceBufferFrames, nullptr},
};

// --- Aggregates, on top of the device's rows ---

PropertyValue aggregateComposition(const Request& r, OSStatus&)
{
    return PropertyValue::cf(r.asAggregate().composition().dictionary.get());
}

// The defaults are chosen again only once the new composition has been accepted; after a failure
// the roster is left alone and the caller gets the status of `setComposition`.
OSStatus setAggregateComposition(const Request& r, UInt32 size, const void* data)
{
    const OSStatus st = r.parts.aggregates.setComposition(r.asAggregate(), size, data);
    if (st == kAudioHardwareNoError)
        r.parts.roster.chooseDefaults();
    return st;
}

PropertyValue aggregateMain(const Request& r, OSStatus&)
{
    return PropertyValue::string(r.asAggregate().composition().master);
}

// Lists UIDs as the composition names them, while `deviceOwned` lists the object IDs of
// `subDevices()`.
PropertyValue aggregateSubDevices(const Request& r, OSStatus&)
{
    // The standard callbacks make the array retain what is appended, so each `uid` may release its
    // own reference at the end of its pass.
    auto list = CFRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    for (const auto& sub : r.asAggregate().composition().subDevices) {
        auto uid = CFRef<CFStringRef>::adopt(cfqt::newString(sub.uid));
        CFArrayAppendValue(list.get(), uid.get());
    }
    return PropertyValue::cf(list.get());
}

// Searched before `kDeviceRows`, so a selector placed in both tables would take its aggregate
// meaning from here.
const Row kAggregateRows[] = {
    {kAudioAggregateDevicePropertyComposition, nullptr, true, 0, aggregateComposition, setAggregateComposition},
    {kAudioAggregateDevicePropertyMainSubDevice, nullptr, false, 0, aggregateMain, nullptr},
    {kAudioAggregateDevicePropertyFullSubDeviceList, nullptr, false, 0, aggregateSubDevices, nullptr},
};

// Used by `selectors`; `lookUp` names its tables directly, so a new kind has to be added in both
// places.
std::span<const Row> rowsOf(ServerProperties::Kind kind)
{
    switch (kind) {
    case ServerProperties::Kind::System:
        return kSystemRows;
    case ServerProperties::Kind::Device:
        return kDeviceRows;
    case ServerProperties::Kind::Aggregate:
        return kAggregateRows;
    case ServerProperties::Kind::Stream:
        return kStreamRows;
    }
    return {};
}

// The first match wins, so a selector listed twice in a table would never reach its second row.
// The pointer leads into a static table and stays valid.
const Row* findIn(std::span<const Row> rows, AudioObjectPropertySelector selector)
{
    for (const Row& row : rows)
        if (row.selector == selector)
            return &row;
    return nullptr;
}

// The object's request and the row for it: '!obj' for an object the server does not answer for
// itself, 'who?' for a property its kind does not have in that scope.
OSStatus lookUp(const ServerProperties::Parts& parts, AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                UInt32 qualifierSize, const void* qualifier, std::optional<Request>& request, const Row*& row)
{
    // Cleared first because the aggregate branch below tests `row` to see whether its own table
    // had a match.
    row = nullptr;
    if (objectID == kAudioObjectSystemObject) {
        // The system object has neither a record nor a device, so its getters may use only `parts`
        // and the address and qualifier.
        request.emplace(Request{parts, objectID, nullptr, nullptr, address, qualifierSize, qualifier});
        row = findIn(kSystemRows, address.mSelector);
    } else {
        const ServerObject* o = parts.objects.object(objectID);
        // Plug-in objects are known to the server but answered through `ServerPlugIns`, so here
        // they count as bad objects.
        if (!o || o->type == ServerObject::Type::PlugIn)
            return kAudioHardwareBadObjectError;
        if (o->type == ServerObject::Type::Stream) {
            // The device may be NULL here. The request is still made, and the stream then answers
            // from the default description.
            request.emplace(Request{parts, objectID, o, parts.objects.device(o->deviceID), address, qualifierSize,
                                    qualifier});
            row = findIn(kStreamRows, address.mSelector);
        } else {
            auto device = parts.objects.device(objectID);
            if (!device)
                return kAudioHardwareBadObjectError;
            request.emplace(Request{parts, objectID, o, device, address, qualifierSize, qualifier});
            // An aggregate's own table comes first and the device's table fills in the rest: its
            // composition is found here, its name only in the second search.
            if (request->aggregate())
                row = findIn(kAggregateRows, address.mSelector);
            if (!row)
                row = findIn(kDeviceRows, address.mSelector);
        }
    }
    // `exists` needs the finished request, so it runs last. An unlisted selector and a listed one
    // in the wrong scope give the same status.
    if (!row || (row->exists && !row->exists(*request)))
        return kAudioHardwareUnknownPropertyError;
    return kAudioHardwareNoError;
}

} // namespace

// Every failure reads as false, an unknown object included. No qualifier is needed, because
// `lookUp` only stores it for the getter.
Boolean ServerProperties::has(AudioObjectID objectID, const AudioObjectPropertyAddress& address) const
{
    std::optional<Request> request;
    const Row* row = nullptr;
    return lookUp(parts_, objectID, address, 0, nullptr, request, row) == kAudioHardwareNoError;
}

// `outSettable` is written only on success, so after an error the caller's variable is unchanged.
OSStatus ServerProperties::isSettable(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                      Boolean* outSettable) const
{
    std::optional<Request> request;
    const Row* row = nullptr;
    const OSStatus st = lookUp(parts_, objectID, address, 0, nullptr, request, row);
    if (st != kAudioHardwareNoError)
        return st;
    *outSettable = row->settable;
    return kAudioHardwareNoError;
}

OSStatus ServerProperties::size(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                const void* qualifier, UInt32* outSize) const
{
    std::optional<Request> request;
    const Row* row = nullptr;
    OSStatus st = lookUp(parts_, objectID, address, qualifierSize, qualifier, request, row);
    if (st != kAudioHardwareNoError)
        return st;
    // Has to come before the getter, which may fail without a qualifier: the size of a UID
    // translation is known even when none is given.
    if (row->fixedSize) {
        *outSize = row->fixedSize;
        return kAudioHardwareNoError;
    }
    // Builds the whole value just to measure it. The getter reports failure through `st`, so that
    // is checked before the value is used.
    const PropertyValue v = row->get(*request, st);
    if (st != kAudioHardwareNoError)
        return st;
    *outSize = v.size();
    return kAudioHardwareNoError;
}

OSStatus ServerProperties::get(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                               const void* qualifier, UInt32* ioSize, void* outData) const
{
    std::optional<Request> request;
    const Row* row = nullptr;
    OSStatus st = lookUp(parts_, objectID, address, qualifierSize, qualifier, request, row);
    if (st != kAudioHardwareNoError)
        return st;
    const PropertyValue v = row->get(*request, st);
    if (st != kAudioHardwareNoError)
        return st;
    // The caller's size goes in by value as well as by address, so `write` has the original room
    // even if it stores through `ioSize`.
    return v.write(*ioSize, ioSize, outData);
}

OSStatus ServerProperties::set(AudioObjectID objectID, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                               const void* qualifier, UInt32 size, const void* data)
{
    std::optional<Request> request;
    const Row* row = nullptr;
    const OSStatus st = lookUp(parts_, objectID, address, qualifierSize, qualifier, request, row);
    if (st != kAudioHardwareNoError)
        return st;
    // Keeps unsettable rows, whose `set` is NULL, from being called. Setting a device's sample
    // rate ends here, whereas an unlisted selector has already failed in `lookUp`.
    if (!row->settable)
        return kAudioHardwareIllegalOperationError;
    return row->set(*request, size, data);
}

// `Aggregate` gives only the three selectors of its own table; the ones it shares with other
// devices come from asking for `Device`.
std::vector<AudioObjectPropertySelector> ServerProperties::selectors(Kind kind)
{
    std::vector<AudioObjectPropertySelector> out;
    for (const Row& row : rowsOf(kind))
        out.push_back(row.selector);
    return out;
}

} // namespace qm
