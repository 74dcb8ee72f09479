// Every property of every object of the driver, with what reading and setting it does.

#include "driver/DriverTexts.h"
#include "driver/LoopbackIO.h"
#include "driver/PropertyTable.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFNumber.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voidwell {

namespace {

// Answers host property requests from constant tables, one per kind of object. find_property picks
// the table by object ID and searches it for the selector; the row found carries the value size
// and the functions that count, read or set it. Getters fill a raw buffer, taking strings and
// lists from fixed data, the object list or the driver's shared state. Setters validate first,
// change shared state under gPlugIn_StateMutex and announce changes once the lock is released.
// Sample rate and clock source changes also ask for a configuration change, and the volume, mute
// and clock values set here are read by the IO path.
constexpr OSStatus kOK = kAudioHardwareNoError;
// String properties travel as a reference, so the size is that of a pointer and does not depend on
// the length of the text.
constexpr UInt32 kStringSize = sizeof(CFStringRef);
constexpr UInt32 kListItem = sizeof(AudioObjectID);

// A text of this driver as a constant string, as a literal in CFSTR would give.
CFStringRef constant_string(const char* text)
{
    return qm_CFStringMakeConstant(text);
}

// The order of the tests matters: CFGetTypeID needs a real object, so null and invalid references
// have to be ruled out before it is called.
bool is_string(CFTypeRef value)
{
    return value && qm_CFIsValidObject(value) && CFGetTypeID(value) == CFStringGetTypeID();
}

// ---- Building blocks for rows

template <UInt32 Value> OSStatus u32(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    // The constant is a template argument, so u32<0> and u32<1> are separate functions with the
    // plain getter signature, and a table can hold them without extra data in the row.
    put<UInt32>(out, Value);
    return kOK;
}

// The initialiser is positional and must follow the field order of PropertyRow. The first nullptr
// is the count function, which a value of fixed size does not need; the last is the setter, left
// for settable() to fill in.
constexpr PropertyRow fixed(AudioObjectPropertySelector selector, UInt32 size,
                            OSStatus (*get)(const PropertyRequest&, void*, UInt32, UInt32&))
{
    return {selector, false, false, Shape::Fixed, size, nullptr, get, nullptr};
}
constexpr PropertyRow value(AudioObjectPropertySelector selector, OSStatus (*get)(const PropertyRequest&, void*, UInt32, UInt32&))
{
    return fixed(selector, sizeof(UInt32), get);
}
// Takes the row by value and returns the altered copy, so it can wrap fixed() or value() inside a
// constant table. The flag and the setter are filled in together, so a row built here never has
// one without the other.
constexpr PropertyRow settable(PropertyRow row, OSStatus (*set)(const PropertyRequest&, const void*))
{
    row.settable = true;
    row.set = set;
    return row;
}
// Marks a row as meant for the input and output scopes. Like settable(), it works on a copy and
// leaves the rest of the row as it was.
constexpr PropertyRow io_scope_only(PropertyRow row)
{
    row.onlyInputOutputScope = true;
    return row;
}
// For a list, the size in the row is that of one element, and count gives the number of elements
// for the request at hand. Both depend on the same state as get, so the two functions must be kept
// in step.
constexpr PropertyRow list(AudioObjectPropertySelector selector, UInt32 itemSize, UInt32 (*count)(const PropertyRequest&),
                           OSStatus (*get)(const PropertyRequest&, void*, UInt32, UInt32&))
{
    return {selector, false, false, Shape::List, itemSize, count, get, nullptr};
}

UInt32 none(const PropertyRequest&)
{
    return 0;
}
OSStatus empty_list(const PropertyRequest&, void*, UInt32, UInt32& outSize)
{
    outSize = 0;
    return kOK;
}
// One shared row for objects that own nothing: the box, the streams and the controls. Its count is
// 0 and its getter reports 0 bytes, so asking for the list succeeds and yields an empty one.
constexpr PropertyRow kNoOwnedObjects = list(kAudioObjectPropertyOwnedObjects, kListItem, none, empty_list);

// ---- Plug-in

UInt32 plugin_owned_count(const PropertyRequest&)
{
    // The box is there at all times, the device only while the box is acquired. The count also
    // decides how much of the items array in plugin_owned is used: 1 gives just the box, 2 the box
    // and then the device, so the order of that array matters.
    return gBox_Acquired.load() ? 2 : 1;
}
OSStatus plugin_owned(const PropertyRequest& r, void* out, UInt32 inSize, UInt32& outSize)
{
    static constexpr AudioObjectID items[] = {kBoxObjectID, kDeviceObjectID};
    write_items(out, inSize, items, plugin_owned_count(r), outSize);
    return kOK;
}
OSStatus plugin_boxes(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize)
{
    static constexpr AudioObjectID items[] = {kBoxObjectID};
    write_items(out, inSize, items, 1, outSize);
    return kOK;
}
UInt32 one(const PropertyRequest&)
{
    return 1;
}
UInt32 plugin_device_count(const PropertyRequest&)
{
    // Both devices appear and disappear together with the acquired flag, so the list has either
    // two entries or none.
    return gBox_Acquired.load() ? 2 : 0;
}
OSStatus plugin_devices(const PropertyRequest& r, void* out, UInt32 inSize, UInt32& outSize)
{
    static constexpr AudioObjectID items[] = {kDeviceObjectID, kDevice2ObjectID};
    write_items(out, inSize, items, plugin_device_count(r), outSize);
    return kOK;
}

// The CFString a UID translation asks about; '!siz' unless the qualifier is exactly one reference.
OSStatus translation_qualifier(const PropertyRequest& r, CFStringRef& uid)
{
    // The qualifier holds the reference itself, not the characters, so its size must equal that of
    // a pointer. The reference is borrowed from the caller and must not be released here.
    if (r.qualifierSize != kStringSize || !r.qualifier)
        return kAudioHardwareBadPropertySizeError;
    uid = take<CFStringRef>(r.qualifier);
    return kOK;
}
bool uid_matches(CFStringRef uid, const char* format)
{
    if (!is_string(uid)) // a NULL or non-string qualifier matches nothing
        return false;
    // format_with_channels returns a string the caller owns, so it is released after the
    // comparison. Getters that put such a string into out do not release it: there the ownership
    // passes to whoever asked for the property.
    CFStringRef ours = format_with_channels(format);
    const bool equal = CFEqual(uid, ours);
    CFRelease(ours);
    return equal;
}
OSStatus plugin_uid_to_box(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    CFStringRef uid;
    if (const OSStatus s = translation_qualifier(r, uid))
        return s;
    // The box answers to the first device's UID because box_uid reports that same string. A UID
    // that matches nothing is not an error: the call succeeds and gives kAudioObjectUnknown.
    put<AudioObjectID>(out, uid_matches(uid, kTexts.deviceUIDFormat) ? AudioObjectID{kBoxObjectID} : AudioObjectID{kAudioObjectUnknown});
    return kOK;
}
OSStatus plugin_uid_to_device(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    CFStringRef uid;
    if (const OSStatus s = translation_qualifier(r, uid))
        return s;
    // Starts as unknown, so a string that fits neither device gives that ID with a success status.
    AudioObjectID id = kAudioObjectUnknown;
    if (uid_matches(uid, kTexts.deviceUIDFormat))
        id = kDeviceObjectID;
    else if (uid_matches(uid, kTexts.device2UIDFormat))
        id = kDevice2ObjectID;
    put<AudioObjectID>(out, id);
    return kOK;
}
OSStatus plugin_manufacturer(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    // A CFSTR constant is not destroyed by a release, so it can be handed out without a retain
    // even though the receiver will release it.
    put(out, CFSTR("Apple Inc."));
    return kOK;
}
OSStatus plugin_resource_bundle(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, CFSTR(""));
    return kOK;
}

// The plug-in is the root of the object tree, so its owner is kAudioObjectUnknown; the other
// tables name the plug-in or the first device. The two translation rows need a qualifier carrying
// the UID.
const PropertyRow kPlugInRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioObjectClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioPlugInClassID>),
    value(kAudioObjectPropertyOwner, u32<kAudioObjectUnknown>),
    fixed(kAudioObjectPropertyManufacturer, kStringSize, plugin_manufacturer),
    list(kAudioObjectPropertyOwnedObjects, kListItem, plugin_owned_count, plugin_owned),
    list(kAudioPlugInPropertyBoxList, kListItem, one, plugin_boxes),
    list(kAudioPlugInPropertyDeviceList, kListItem, plugin_device_count, plugin_devices),
    value(kAudioPlugInPropertyTranslateUIDToBox, plugin_uid_to_box),
    value(kAudioPlugInPropertyTranslateUIDToDevice, plugin_uid_to_device),
    fixed(kAudioPlugInPropertyResourceBundle, kStringSize, plugin_resource_bundle),
};

// ---- Box

OSStatus box_name(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    // Before Initialize there is no stored name yet: the default stands in.
    CFStringRef name = gBox_Name ? gBox_Name : constant_string(kTexts.boxDefaultName);
    // The retain has to happen while the lock is held. After that set_box_name may replace the
    // name and release the old string, which could otherwise be destroyed before the caller gets
    // it.
    put(out, static_cast<CFStringRef>(CFRetain(name)));
    return kOK;
}
OSStatus set_box_name(const PropertyRequest&, const void* data)
{
    CFStringRef name = take<CFStringRef>(data);
    // Tested before any state is touched, so a refused value leaves the current name in place.
    if (!is_string(name))
        return kAudioHardwareIllegalOperationError;
    {
        MutexLock lock(gPlugIn_StateMutex);
        // Retain the new string before releasing the old one: both may be the same object, and
        // releasing first could destroy it just before it is stored again.
        CFRetain(name);
        if (gBox_Name)
            CFRelease(gBox_Name);
        gBox_Name = name;
    }
    announce(kBoxObjectID, {kAudioObjectPropertyName}); // every time, also for the same name
    return kOK;
}
OSStatus box_model(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, CFSTR("Voidwell"));
    return kOK;
}
OSStatus box_manufacturer(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, CFSTR("Ombrelle Audio Inc."));
    return kOK;
}
OSStatus set_box_identify(const PropertyRequest&, const void*)
{
    // The written value is ignored and nothing is stored, which is why the row reads back a
    // constant 0. The one effect is a later announcement, handed to dispatchAfter with a delay of
    // 2.0.
    qm::ca::dispatchAfter(2.0, [] { announce(kBoxObjectID, {kAudioObjectPropertyIdentify}); });
    return kOK;
}
OSStatus box_serial_number(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, constant_string(kBoxSerialNumber));
    return kOK;
}
OSStatus box_firmware_version(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(constant_string(kTexts.driverBundleID));
    // Neither the bundle nor the value is owned here, since both come from Get functions. A
    // missing bundle becomes a null version, so the one test below covers a missing bundle, a
    // missing key and a value that is not a string.
    CFTypeRef version = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString")) : nullptr;
    if (!is_string(version))
        return kAudioHardwareUnspecifiedError;
    // The dictionary keeps its own reference to the string, so the caller needs one of its own to
    // release.
    put(out, static_cast<CFStringRef>(CFRetain(version)));
    return kOK;
}
OSStatus box_uid(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, format_with_channels(kTexts.deviceUIDFormat)); // the box shares the device's UID
    return kOK;
}
OSStatus box_acquired(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put<UInt32>(out, gBox_Acquired.load() ? 1 : 0);
    return kOK;
}
OSStatus set_box_acquired(const PropertyRequest&, const void* data)
{
    // Any nonzero number counts as acquired; 1 and 7 have the same effect.
    const bool acquired = take<UInt32>(data) != 0;
    bool changed = false;
    {
        MutexLock lock(gPlugIn_StateMutex);
        // Comparing and storing under one lock means that of two threads setting the same new
        // value, one sees a change and the other sees none, so the storage write and the
        // announcements happen once.
        if (gBox_Acquired.load() != acquired) {
            changed = true;
            gBox_Acquired.store(acquired);
            AudioServerPlugInHostRef host = gPlugIn_Host.load(std::memory_order_acquire);
            // Without a host, or without a storage function in it, the flag still changes but is
            // not written to storage.
            if (host && host->WriteToStorage)
                host->WriteToStorage(host, CFSTR("box acquired"), acquired ? kCFBooleanTrue : kCFBooleanFalse);
            // The plug-in's device list depends on the flag as well. Its announcement is queued,
            // as the state mutex is still held at this point.
            qm::ca::dispatchAsync([] { announce(kPlugInObjectID, {kAudioPlugInPropertyDeviceList}); });
        }
    }
    // Announced after the lock is released: box_acquired and the box device list take the same
    // mutex, so a listener reading them back in response could otherwise block.
    if (changed)
        announce(kBoxObjectID, {kAudioBoxPropertyAcquired, kAudioBoxPropertyDeviceList});
    return kOK;
}
UInt32 box_device_count(const PropertyRequest&)
{
    // The lock covers this one answer. The flag may change before the list itself is read, so
    // box_devices checks it again and does not rely on an earlier count.
    MutexLock lock(gPlugIn_StateMutex);
    return gBox_Acquired.load() ? 2 : 0;
}
OSStatus box_devices(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize)
{
    static constexpr AudioObjectID items[] = {kDeviceObjectID, kDevice2ObjectID};
    MutexLock lock(gPlugIn_StateMutex);
    // Tested before the buffer size, so an empty list succeeds even with a buffer of 0 bytes. Once
    // there are devices to report, a buffer too small for one ID is refused: 3 bytes fail, 4 pass
    // this check.
    if (!gBox_Acquired.load()) {
        outSize = 0;
        return kOK;
    }
    if (inSize < kListItem)
        return kAudioHardwareBadPropertySizeError;
    write_items(out, inSize, items, 2, outSize);
    return kOK;
}

// The box owns no objects although it lists devices: the device table names the plug-in as owner.
// Identify is settable but has a constant value, since writing it only triggers an announcement.
const PropertyRow kBoxRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioObjectClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioBoxClassID>),
    value(kAudioObjectPropertyOwner, u32<kPlugInObjectID>),
    settable(fixed(kAudioObjectPropertyName, kStringSize, box_name), set_box_name),
    fixed(kAudioObjectPropertyModelName, kStringSize, box_model),
    fixed(kAudioObjectPropertyManufacturer, kStringSize, box_manufacturer),
    kNoOwnedObjects,
    settable(value(kAudioObjectPropertyIdentify, u32<0>), set_box_identify),
    fixed(kAudioObjectPropertySerialNumber, kStringSize, box_serial_number),
    fixed(kAudioObjectPropertyFirmwareVersion, kStringSize, box_firmware_version),
    fixed(kAudioBoxPropertyBoxUID, kStringSize, box_uid),
    value(kAudioBoxPropertyTransportType, u32<kAudioDeviceTransportTypeVirtual>),
    value(kAudioBoxPropertyHasAudio, u32<1>),
    value(kAudioBoxPropertyHasVideo, u32<0>),
    value(kAudioBoxPropertyHasMIDI, u32<0>),
    value(kAudioBoxPropertyIsProtected, u32<0>),
    settable(value(kAudioBoxPropertyAcquired, box_acquired), set_box_acquired),
    value(kAudioBoxPropertyAcquisitionFailed, u32<0>),
    list(kAudioBoxPropertyDeviceList, kListItem, box_device_count, box_devices),
};

// ---- Devices (3 and 12 answer alike, with their own name, UID, hidden flag and object list)

UInt32 device_object_list_count(AudioObjectID device)
{
    // Both devices read the same table, the second one just its first kDevice2_ObjectListCount
    // rows. The rows meant for both must therefore stay at the front; moving or inserting a row
    // there changes what the second device reports.
    return device == kDevice2ObjectID ? kDevice2_ObjectListCount : static_cast<UInt32>(std::size(kDevice_ObjectList));
}
bool scope_matches(const ObjectListRow& row, AudioObjectPropertyScope scope)
{
    // The global scope acts as no filter at all. A row in the output scope is found by a global or
    // an output request, but not by an input one.
    return scope == kAudioObjectPropertyScopeGlobal || row.scope == scope;
}
// The device's owned objects of one kind (or any kind), in the scope asked for, in table order.
template <class Keep> std::vector<AudioObjectID> device_rows(const PropertyRequest& r, Keep keep)
{
    std::vector<AudioObjectID> ids;
    for (UInt32 i = 0; i < device_object_list_count(r.object); ++i) {
        const ObjectListRow& row = kDevice_ObjectList[i];
        if (scope_matches(row, r.address.mScope) && keep(row))
            ids.push_back(row.objectID);
    }
    return ids;
}
std::vector<AudioObjectID> device_object_list(const PropertyRequest& r)
{
    return device_rows(r, [](const ObjectListRow&) { return true; });
}
std::vector<AudioObjectID> device_stream_list(const PropertyRequest& r)
{
    return device_rows(r, [](const ObjectListRow& row) { return row.kind == kKindStream; });
}
// Under the state mutex: the pitch control is listed only while it is enabled.
std::vector<AudioObjectID> device_control_list(const PropertyRequest& r)
{
    // The lock is held for the whole scan, because the filter reads gPitch_Adjust_Enabled. The
    // mutex is taken here, so callers must not already hold it.
    MutexLock lock(gPlugIn_StateMutex);
    return device_rows(r, [](const ObjectListRow& row) {
        return row.kind == kKindControl && (row.objectID != kPitchAdjustObjectID || gPitch_Adjust_Enabled);
    });
}
template <std::vector<AudioObjectID> (*Rows)(const PropertyRequest&)> UInt32 count_of(const PropertyRequest& r)
{
    // Builds the whole list just to take its size. That way the count goes through the same filter
    // as rows_of and cannot follow different rules.
    return static_cast<UInt32>(Rows(r).size());
}
template <std::vector<AudioObjectID> (*Rows)(const PropertyRequest&)>
OSStatus rows_of(const PropertyRequest& r, void* out, UInt32 inSize, UInt32& outSize)
{
    // The list is built afresh and not kept from the count call, so it can differ in length if the
    // pitch control was switched on or off in between.
    const auto ids = Rows(r);
    write_items(out, inSize, ids.data(), static_cast<UInt32>(ids.size()), outSize);
    return kOK;
}

OSStatus device_name(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // The formatted string is new for each request and goes to the caller, who then owns it.
    put(out, format_with_channels(r.object == kDevice2ObjectID ? kTexts.device2NameFormat : kTexts.deviceNameFormat));
    return kOK;
}
OSStatus device_manufacturer(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, CFSTR("zelkor"));
    return kOK;
}
OSStatus device_uid(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    put(out, format_with_channels(r.object == kDevice2ObjectID ? kTexts.device2UIDFormat : kTexts.deviceUIDFormat));
    return kOK;
}
OSStatus device_model_uid(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    // Unlike the device UID, the model UID does not look at r.object, so both devices report the
    // same model.
    put(out, format_with_channels(kTexts.deviceModelUIDFormat));
    return kOK;
}
OSStatus device_related(const PropertyRequest& r, void* out, UInt32 inSize, UInt32& outSize)
{
    // A device is related to itself alone. The address of the ID in the request serves as an array
    // of one element, which matches the count given by one().
    write_items(out, inSize, &r.object, 1, outSize);
    return kOK;
}
OSStatus device_is_running(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // io_start_count takes the state mutex itself, so it must not be held here. The count is kept
    // per device: one can report running while the other does not.
    put<UInt32>(out, io_start_count(r.object) != 0 ? 1 : 0);
    return kOK;
}
OSStatus device_sample_rate(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put(out, gDevice_SampleRate);
    return kOK;
}
// Both devices share one rate: every request names device 3.
OSStatus request_sample_rate(Float64 rate)
{
    MutexLock lock(gPlugIn_StateMutex);
    // Stored even if it equals the current rate, so the latest request replaces an earlier one.
    // gDevice_SampleRate is not assigned here; this function only asks for the change.
    gDevice_RequestedSampleRate = rate;
    // Code 1 stands for a rate change; set_clock_current_item uses 2 and 3 for the clock source.
    // In both places the request is made with the state mutex held.
    if (rate != gDevice_SampleRate)
        request_configuration_change(1);
    return kOK;
}
OSStatus set_device_sample_rate(const PropertyRequest&, const void* data)
{
    const Float64 rate = take<Float64>(data);
    // Checked before request_sample_rate, so an unsupported rate never ends up in
    // gDevice_RequestedSampleRate.
    if (!is_valid_sample_rate(rate))
        return kAudioHardwareIllegalOperationError;
    return request_sample_rate(rate);
}
UInt32 rate_count(const PropertyRequest&)
{
    return kSampleRateCount;
}
OSStatus device_sample_rates(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize)
{
    // Each supported rate becomes a range whose minimum and maximum are equal, which tells the
    // host that these are single rates with nothing allowed in between.
    AudioValueRange ranges[kSampleRateCount];
    for (UInt32 i = 0; i < kSampleRateCount; ++i)
        ranges[i] = {kDevice_SampleRates[i], kDevice_SampleRates[i]};
    write_items(out, inSize, ranges, kSampleRateCount, outSize);
    return kOK;
}
OSStatus device_icon(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(constant_string(kTexts.driverBundleID));
    if (!bundle)
        return kAudioHardwareUnspecifiedError;
    // A Copy function returns an owned URL, so it passes to the caller without another retain. The
    // bundle comes from a Get function and must not be released.
    CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("zelkor.icns"), nullptr, nullptr);
    if (!url)
        return kAudioHardwareUnspecifiedError;
    put(out, url);
    return kOK;
}
OSStatus device_is_hidden(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // Hiding affects just this flag: the second device stays in the plug-in's device list and can
    // still be found by its UID.
    put<UInt32>(out, r.object == kDevice2ObjectID ? 1 : 0);
    return kOK;
}
OSStatus device_stereo_channels(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    // Channel numbers start at 1, not 0. The 8 bytes copied match the size given in the table row.
    const UInt32 channels[2] = {1, 2};
    std::memcpy(out, channels, sizeof channels);
    return kOK;
}
// AudioChannelLayout is declared with room for one channel description, so its sizeof is too small
// for stereo. The data written below needs a 12-byte header and two descriptions of 20 bytes, 52
// bytes in all.
constexpr UInt32 kStereoLayoutSize = QM_AUDIO_CHANNEL_LAYOUT_SIZE(2);
OSStatus device_channel_layout(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    unsigned char bytes[kStereoLayoutSize] = {};
    AudioChannelLayout header{};
    header.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    header.mNumberChannelDescriptions = 2;
    // Copies the header only as far as the descriptions. The single description inside the struct
    // is left out, because the two real ones are placed from that offset on, at bytes 12 to 51.
    std::memcpy(bytes, &header, offsetof(AudioChannelLayout, mChannelDescriptions));
    const AudioChannelDescription channels[2] = {{kAudioChannelLabel_Left, 0, {0, 0, 0}},
                                                 {kAudioChannelLabel_Right, 0, {0, 0, 0}}};
    std::memcpy(bytes + offsetof(AudioChannelLayout, mChannelDescriptions), channels, sizeof channels);
    std::memcpy(out, bytes, sizeof bytes);
    return kOK;
}

// Shared by both devices. Getters that must tell them apart look at r.object: name, UID, running
// state, hidden flag, related devices and the object lists. The rest, the sample rate included, is
// the same for both.
const PropertyRow kDeviceRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioObjectClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioDeviceClassID>),
    value(kAudioObjectPropertyOwner, u32<kPlugInObjectID>),
    fixed(kAudioObjectPropertyName, kStringSize, device_name),
    fixed(kAudioObjectPropertyManufacturer, kStringSize, device_manufacturer),
    fixed(kAudioDevicePropertyDeviceUID, kStringSize, device_uid),
    fixed(kAudioDevicePropertyModelUID, kStringSize, device_model_uid),
    value(kAudioDevicePropertyTransportType, u32<kAudioDeviceTransportTypeVirtual>),
    list(kAudioDevicePropertyRelatedDevices, kListItem, one, device_related),
    value(kAudioDevicePropertyClockDomain, u32<0>),
    value(kAudioDevicePropertyDeviceIsAlive, u32<1>),
    value(kAudioDevicePropertyDeviceIsRunning, device_is_running),
    io_scope_only(value(kAudioDevicePropertyDeviceCanBeDefaultDevice, u32<1>)),
    io_scope_only(value(kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, u32<1>)),
    io_scope_only(value(kAudioDevicePropertyLatency, u32<0>)),
    io_scope_only(value(kAudioDevicePropertySafetyOffset, u32<0>)),
    value(kAudioDevicePropertyZeroTimeStampPeriod, u32<kZeroTimeStampPeriod>),
    settable(fixed(kAudioDevicePropertyNominalSampleRate, sizeof(Float64), device_sample_rate), set_device_sample_rate),
    list(kAudioDevicePropertyAvailableNominalSampleRates, sizeof(AudioValueRange), rate_count, device_sample_rates),
    fixed(kAudioDevicePropertyIcon, sizeof(CFURLRef), device_icon),
    value(kAudioDevicePropertyIsHidden, device_is_hidden),
    io_scope_only(fixed(kAudioDevicePropertyPreferredChannelsForStereo, 2 * sizeof(UInt32), device_stereo_channels)),
    io_scope_only(fixed(kAudioDevicePropertyPreferredChannelLayout, kStereoLayoutSize, device_channel_layout)),
    list(kAudioObjectPropertyOwnedObjects, kListItem, count_of<device_object_list>, rows_of<device_object_list>),
    list(kAudioDevicePropertyStreams, kListItem, count_of<device_stream_list>, rows_of<device_stream_list>),
    list(kAudioObjectPropertyControlList, kListItem, count_of<device_control_list>, rows_of<device_control_list>),
};

// ---- Streams (4 input, 7 output)

AudioStreamBasicDescription stream_format(Float64 rate)
{
    // Zeroed first, so the reserved field is 0. A frame is two interleaved 4-byte floats, hence 8
    // bytes, and a PCM packet is one frame. The literal 8 here and in set_stream_format must
    // change along with kChannelCount.
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = 8;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 8;
    f.mChannelsPerFrame = kChannelCount;
    f.mBitsPerChannel = 32;
    return f;
}
bool& stream_flag(AudioObjectID stream)
{
    // Returns a reference to the shared flag, so callers must hold the state mutex for as long as
    // they use it. Any ID other than the input stream selects the output flag.
    return stream == kInputStreamObjectID ? gStream_Input_IsActive : gStream_Output_IsActive;
}
OSStatus stream_is_active(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put<UInt32>(out, stream_flag(r.object) ? 1 : 0);
    return kOK;
}
OSStatus set_stream_is_active(const PropertyRequest& r, const void* data)
{
    const bool active = take<UInt32>(data) != 0;
    bool changed;
    {
        MutexLock lock(gPlugIn_StateMutex);
        // The old value has to be compared before the next line overwrites it, or no change would
        // ever be announced.
        changed = stream_flag(r.object) != active;
        stream_flag(r.object) = active;
    }
    if (changed)
        announce(r.object, {kAudioStreamPropertyIsActive});
    return kOK;
}
OSStatus stream_direction(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // Core Audio uses 1 for an input stream and 0 for an output stream.
    put<UInt32>(out, r.object == kInputStreamObjectID ? 1 : 0);
    return kOK;
}
OSStatus stream_terminal(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    put<UInt32>(out, r.object == kInputStreamObjectID ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
    return kOK;
}
OSStatus stream_current_format(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    // Serves the virtual and the physical format of both streams, which therefore always agree.
    // The sample rate is the one part that varies.
    put(out, stream_format(gDevice_SampleRate));
    return kOK;
}
OSStatus set_stream_format(const PropertyRequest&, const void* data)
{
    const auto f = take<AudioStreamBasicDescription>(data);
    // The layout must match stream_format exactly; nothing is converted or rounded to the nearest
    // fit. A wrong layout and an unsupported rate give different errors, and the layout is judged
    // first.
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFormatFlags != kAudioFormatFlagsNativeFloatPacked ||
        f.mBytesPerPacket != 8 || f.mFramesPerPacket != 1 || f.mBytesPerFrame != 8 || f.mChannelsPerFrame != kChannelCount ||
        f.mBitsPerChannel != 32)
        return kAudioDeviceUnsupportedFormatError;
    if (!is_valid_sample_rate(f.mSampleRate))
        return kAudioHardwareIllegalOperationError;
    // With the layout fixed, the rate is all a new format can change, so this ends in the same
    // request as setting the device's nominal rate, and it affects both streams and both devices.
    return request_sample_rate(f.mSampleRate);
}
OSStatus stream_available_formats(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize)
{
    AudioStreamRangedDescription formats[kSampleRateCount];
    for (UInt32 i = 0; i < kSampleRateCount; ++i)
        formats[i] = {stream_format(kDevice_SampleRates[i]), {kDevice_SampleRates[i], kDevice_SampleRates[i]}};
    write_items(out, inSize, formats, kSampleRateCount, outSize);
    return kOK;
}

const PropertyRow kStreamRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioObjectClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioStreamClassID>),
    value(kAudioObjectPropertyOwner, u32<kDeviceObjectID>),
    kNoOwnedObjects,
    settable(value(kAudioStreamPropertyIsActive, stream_is_active), set_stream_is_active),
    value(kAudioStreamPropertyDirection, stream_direction),
    value(kAudioStreamPropertyTerminalType, stream_terminal),
    value(kAudioStreamPropertyStartingChannel, u32<1>),
    value(kAudioStreamPropertyLatency, u32<0>),
    settable(fixed(kAudioStreamPropertyVirtualFormat, sizeof(AudioStreamBasicDescription), stream_current_format),
             set_stream_format),
    settable(fixed(kAudioStreamPropertyPhysicalFormat, sizeof(AudioStreamBasicDescription), stream_current_format),
             set_stream_format),
    list(kAudioStreamPropertyAvailableVirtualFormats, sizeof(AudioStreamRangedDescription), rate_count,
         stream_available_formats),
    list(kAudioStreamPropertyAvailablePhysicalFormats, sizeof(AudioStreamRangedDescription), rate_count,
         stream_available_formats),
};

// ---- Controls

OSStatus control_scope(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // Stays global for the clock source, the one control in these tables that belongs to neither
    // direction.
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal;
    if (r.object == kInputVolumeObjectID || r.object == kInputMuteObjectID)
        scope = kAudioObjectPropertyScopeInput;
    else if (r.object == kOutputVolumeObjectID || r.object == kOutputMuteObjectID || r.object == kPitchAdjustObjectID)
        scope = kAudioObjectPropertyScopeOutput;
    put<UInt32>(out, scope);
    return kOK;
}

// Volume: one linear amplitude for both controls; the scalar maps -64..0 dB linearly onto 0..1.
Float32 volume_amplitude()
{
    // The lock keeps this read in order with set_volume. The value is atomic as well because
    // read_input loads it on the IO path without taking the mutex.
    MutexLock lock(gPlugIn_StateMutex);
    return gVolume_Master_Value.load(std::memory_order_relaxed);
}
OSStatus volume_scalar(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    const Float32 a = volume_amplitude();
    // The floor is tested first because log10 of 0 is minus infinity. Above it, an amplitude of
    // 0.1 is -20 dB and gives (-20 + 64) / 64 = 0.6875; full amplitude 1 gives 1.
    put<Float32>(out, a <= kVolumeFloorAmplitude ? 0.0f : (20.0f * std::log10(a) + 64.0f) / 64.0f);
    return kOK;
}
OSStatus volume_decibels(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    const Float32 a = volume_amplitude();
    put<Float32>(out, a <= kVolumeFloorAmplitude ? -64.0f : 20.0f * std::log10(a));
    return kOK;
}
OSStatus set_volume(AudioObjectID control, Float32 amplitude)
{
    bool changed;
    {
        MutexLock lock(gPlugIn_StateMutex);
        // The comparison is exact, so the smallest difference counts as a change, while setting
        // the same level again announces nothing.
        changed = gVolume_Master_Value.load(std::memory_order_relaxed) != amplitude;
        gVolume_Master_Value.store(amplitude, std::memory_order_relaxed);
    }
    if (changed) // only on the control that was set, though both share the value
        announce(control, {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue});
    return kOK;
}
OSStatus set_volume_decibels(const PropertyRequest& r, const void* data)
{
    const Float32 d = take<Float32>(data);
    if (std::isnan(d)) // ±infinity is a level like any other: silence or full
        return kAudioDeviceUnsupportedFormatError;
    // At -64 dB and below the result is exactly 0, true silence, where the formula would still
    // give about 0.0006. Between the limits -20 dB becomes 0.1, and from 0 dB up it stays at 1, so
    // the ring is never amplified.
    return set_volume(r.object, d <= -64.0f ? 0.0f : (d >= 0.0f ? 1.0f : std::pow(10.0f, d / 20.0f)));
}
OSStatus set_volume_scalar(const PropertyRequest& r, const void* data)
{
    const Float32 s = take<Float32>(data);
    if (std::isnan(s)) // -infinity gives silence, +infinity full level
        return kAudioDeviceUnsupportedFormatError;
    // Inverse of volume_scalar: 0.5 gives -32 dB, an amplitude of about 0.025, and 0 gives -64 dB,
    // which the next line turns into silence. A scalar of 1.5 gives +32 dB, which is then held at
    // 1.
    const Float32 d = s * 64.0f - 64.0f; // the scalar is not clamped: above 1 the amplitude caps at 1
    return set_volume(r.object, d <= -64.0f ? 0.0f : std::min(1.0f, std::pow(10.0f, d / 20.0f)));
}
OSStatus volume_decibel_range(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    put(out, AudioValueRange{-64.0, 0.0});
    return kOK;
}
// The two conversions use a square law, unlike the scalar value itself.
OSStatus volume_scalar_to_decibels(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    // The conversion works in place: the caller puts the scalar into the buffer that receives the
    // result. 0.5 gives 0.25 * 64 - 64 = -48 dB, where setting the scalar value to 0.5 gives -32
    // dB.
    const Float32 s = std::clamp(take<Float32>(out), 0.0f, 1.0f);
    put<Float32>(out, s * s * 64.0f - 64.0f);
    return kOK;
}
OSStatus volume_decibels_to_scalar(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    const Float32 d = std::clamp(take<Float32>(out), -64.0f, 0.0f);
    // Undoes the conversion above: -48 dB gives the square root of 16 / 64, which is 0.5. Clamping
    // first keeps the argument of the root from going negative.
    put<Float32>(out, std::sqrt((d + 64.0f) / 64.0f));
    return kOK;
}

// Input and output volume share this table and one stored amplitude, so setting either control
// changes what the other reports. The two conversion rows read their argument from the output
// buffer, which the caller must fill beforehand.
const PropertyRow kVolumeRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioLevelControlClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioVolumeControlClassID>),
    value(kAudioObjectPropertyOwner, u32<kDeviceObjectID>),
    kNoOwnedObjects,
    value(kAudioControlPropertyScope, control_scope),
    value(kAudioControlPropertyElement, u32<kAudioObjectPropertyElementMain>),
    settable(value(kAudioLevelControlPropertyScalarValue, volume_scalar), set_volume_scalar),
    settable(value(kAudioLevelControlPropertyDecibelValue, volume_decibels), set_volume_decibels),
    fixed(kAudioLevelControlPropertyDecibelRange, sizeof(AudioValueRange), volume_decibel_range),
    value(kAudioLevelControlPropertyConvertScalarToDecibels, volume_scalar_to_decibels),
    value(kAudioLevelControlPropertyConvertDecibelsToScalar, volume_decibels_to_scalar),
};

OSStatus mute_value(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put<UInt32>(out, gMute_Master_Value.load(std::memory_order_relaxed) ? 1 : 0);
    return kOK;
}
OSStatus set_mute_value(const PropertyRequest& r, const void* data)
{
    const bool mute = take<UInt32>(data) != 0;
    bool changed;
    {
        MutexLock lock(gPlugIn_StateMutex);
        // Both mute controls act on this one flag, and read_input checks it each cycle without the
        // mutex. While it is set, input reads deliver silence.
        changed = gMute_Master_Value.load(std::memory_order_relaxed) != mute;
        gMute_Master_Value.store(mute, std::memory_order_relaxed);
    }
    // Announced on the control that was set and not on the other one, although both now report the
    // new state.
    if (changed)
        announce(r.object, {kAudioBooleanControlPropertyValue});
    return kOK;
}

const PropertyRow kMuteRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioBooleanControlClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioMuteControlClassID>),
    value(kAudioObjectPropertyOwner, u32<kDeviceObjectID>),
    kNoOwnedObjects,
    value(kAudioControlPropertyScope, control_scope),
    value(kAudioControlPropertyElement, u32<kAudioObjectPropertyElementMain>),
    settable(value(kAudioBooleanControlPropertyValue, mute_value), set_mute_value),
};

OSStatus pitch_value(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put<Float32>(out, gPitch_Adjust);
    return kOK;
}
OSStatus set_pitch_value(const PropertyRequest& r, const void* data)
{
    const Float32 raw = take<Float32>(data);
    // NaN has to be refused before the clamp, which would let it through. Stored, it would compare
    // unequal even to itself, so each later set would count as a change.
    if (std::isnan(raw)) // ±infinity clamps like any value out of range
        return kAudioDeviceUnsupportedFormatError;
    const Float32 pitch = std::clamp(raw, 0.0f, 1.0f);
    bool changed;
    {
        MutexLock lock(gPlugIn_StateMutex);
        changed = gPitch_Adjust != pitch;
        gPitch_Adjust = pitch;
        // Recomputed under the lock that guards the pitch, so the pitch and the tick length cannot
        // come from two different calls. get_zero_time_stamp uses this value only while the clock
        // source is nonzero; with item 0 the pitch has no effect on timing.
        gDevice_AdjustedTicksPerFrame.store(adjusted_ticks_per_frame(gDevice_HostTicksPerFrame.load(), pitch));
    }
    if (changed)
        announce(r.object, {kAudioStereoPanControlPropertyValue});
    return kOK;
}

// The pitch is presented to the host as a stereo pan control, whose value here runs from 0 to 1.
// The device lists it among its controls only while gPitch_Adjust_Enabled is set.
const PropertyRow kPitchRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioStereoPanControlClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioStereoPanControlClassID>),
    value(kAudioObjectPropertyOwner, u32<kDeviceObjectID>),
    kNoOwnedObjects,
    value(kAudioControlPropertyScope, control_scope),
    value(kAudioControlPropertyElement, u32<kAudioObjectPropertyElementMain>),
    settable(value(kAudioStereoPanControlPropertyValue, pitch_value), set_pitch_value),
};

OSStatus clock_current_item(const PropertyRequest&, void* out, UInt32, UInt32&)
{
    MutexLock lock(gPlugIn_StateMutex);
    put<UInt32>(out, gClockSource_Value.load(std::memory_order_relaxed));
    return kOK;
}
OSStatus set_clock_current_item(const PropertyRequest& r, const void* data)
{
    const UInt32 item = take<UInt32>(data) != 0 ? 1 : 0; // any other item selects "Internal Adjustable"
    bool changed;
    {
        MutexLock lock(gPlugIn_StateMutex);
        changed = gClockSource_Value.load(std::memory_order_relaxed) != item;
        // Stored before the configuration change is requested. From here on get_zero_time_stamp
        // picks its tick length by the new item, as it reads this value without the state mutex.
        gClockSource_Value.store(item, std::memory_order_relaxed);
        // Requested only on a real change: selecting item 1 asks for code 2, going back to item 0
        // asks for code 3.
        if (changed)
            request_configuration_change(item == 1 ? 2 : 3);
    }
    if (changed)
        announce(r.object, {kAudioSelectorControlPropertyCurrentItem});
    return kOK;
}
UInt32 two(const PropertyRequest&)
{
    return 2;
}
OSStatus clock_items(const PropertyRequest&, void* out, UInt32 inSize, UInt32& outSize)
{
    // These IDs are the values kept in gClockSource_Value and the ones clock_item_name accepts, so
    // a new item has to be added in all three places and counted in two().
    static constexpr UInt32 items[] = {0, 1};
    write_items(out, inSize, items, 2, outSize);
    return kOK;
}
OSStatus clock_item_name(const PropertyRequest& r, void* out, UInt32, UInt32&)
{
    // The item is named by the qualifier, which must be exactly one 4-byte number. An item other
    // than 0 or 1 has no name and gives an error.
    if (r.qualifierSize != sizeof(UInt32) || !r.qualifier)
        return kAudioHardwareBadPropertySizeError;
    switch (take<UInt32>(r.qualifier)) {
    case 0:
        put(out, CFSTR("Internal Fixed"));
        return kOK;
    case 1:
        put(out, CFSTR("Internal Adjustable"));
        return kOK;
    default:
        return kAudioHardwareIllegalOperationError;
    }
}

const PropertyRow kClockRows[] = {
    value(kAudioObjectPropertyBaseClass, u32<kAudioSelectorControlClassID>),
    value(kAudioObjectPropertyClass, u32<kAudioClockSourceControlClassID>),
    value(kAudioObjectPropertyOwner, u32<kDeviceObjectID>),
    kNoOwnedObjects,
    value(kAudioControlPropertyScope, control_scope),
    value(kAudioControlPropertyElement, u32<kAudioObjectPropertyElementMain>),
    settable(value(kAudioSelectorControlPropertyCurrentItem, clock_current_item), set_clock_current_item),
    list(kAudioSelectorControlPropertyAvailableItems, sizeof(UInt32), two, clock_items),
    fixed(kAudioSelectorControlPropertyItemName, kStringSize, clock_item_name),
};

// A linear search that returns the first match, so a second row with the same selector would never
// be reached. The pointer refers to a constant table and stays valid as long as the driver is
// loaded.
template <size_t N> const PropertyRow* find_in(const PropertyRow (&rows)[N], AudioObjectPropertySelector selector)
{
    for (const PropertyRow& row : rows) {
        if (row.selector == selector)
            return &row;
    }
    return nullptr;
}

} // namespace

// Objects of the same kind share a table, and the getters tell them apart by the object ID in the
// request. The result is nullptr both for an unknown object and for a selector its table lacks, so
// callers must test it before use. A new object needs a case here as well as its rows.
const PropertyRow* find_property(AudioObjectID object, AudioObjectPropertySelector selector)
{
    switch (object) {
    case kPlugInObjectID:
        return find_in(kPlugInRows, selector);
    case kBoxObjectID:
        return find_in(kBoxRows, selector);
    case kDeviceObjectID:
    case kDevice2ObjectID:
        return find_in(kDeviceRows, selector);
    case kInputStreamObjectID:
    case kOutputStreamObjectID:
        return find_in(kStreamRows, selector);
    case kInputVolumeObjectID:
    case kOutputVolumeObjectID:
        return find_in(kVolumeRows, selector);
    case kInputMuteObjectID:
    case kOutputMuteObjectID:
        return find_in(kMuteRows, selector);
    case kPitchAdjustObjectID:
        return find_in(kPitchRows, selector);
    case kClockSourceObjectID:
        return find_in(kClockRows, selector);
    default:
        return nullptr;
    }
}

} // namespace voidwell
