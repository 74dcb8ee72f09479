// The plug-in's entry points: the factory, the driver interface table and its lifecycle,
// property and IO entries. Each entry checks its arguments and hands over to the property
// table or the IO path.

#include "driver/DriverTexts.h"
#include "driver/LoopbackIO.h"
#include "driver/PropertyTable.h"
#include "platform/coreaudio/SystemLog.h"
#include "platform/corefoundation/CFNumber.h"

#include <limits>

namespace voidwell {

namespace {

// Calls reach these entries through the function table below, whose address the factory hands out,
// and each entry first checks that the driver reference is that same address. Property calls then
// go by object and selector to a table row, and IO calls go on to the IO path. Reference count,
// sample rate, box name and pitch are used under one state mutex, while the host pointer, acquired
// flag and tick rates are stored atomically. The host must call Initialize before IO, since that
// call stores the tick rates.
HRESULT Voidwell_QueryInterface(void* inDriver, REFIID inUUID, LPVOID* outInterface);
ULONG Voidwell_AddRef(void* inDriver);
ULONG Voidwell_Release(void* inDriver);
OSStatus Voidwell_Initialize(AudioServerPlugInDriverRef inDriver, AudioServerPlugInHostRef inHost);
OSStatus Voidwell_CreateDevice(AudioServerPlugInDriverRef inDriver, CFDictionaryRef inDescription,
                               const AudioServerPlugInClientInfo* inClientInfo, AudioObjectID* outDeviceObjectID);
OSStatus Voidwell_DestroyDevice(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID);
OSStatus Voidwell_AddDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                  const AudioServerPlugInClientInfo* inClientInfo);
OSStatus Voidwell_RemoveDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                     const AudioServerPlugInClientInfo* inClientInfo);
OSStatus Voidwell_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                                   UInt64 inChangeAction, void* inChangeInfo);
OSStatus Voidwell_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                                 UInt64 inChangeAction, void* inChangeInfo);
Boolean Voidwell_HasProperty(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                             const AudioObjectPropertyAddress* inAddress);
OSStatus Voidwell_IsPropertySettable(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                     pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                                     Boolean* outIsSettable);
OSStatus Voidwell_GetPropertyDataSize(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                      pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                                      UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
OSStatus Voidwell_GetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                                  const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                                  const void* inQualifierData, UInt32 inDataSize, UInt32* outDataSize, void* outData);
OSStatus Voidwell_SetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                                  const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                                  const void* inQualifierData, UInt32 inDataSize, const void* inData);
OSStatus Voidwell_StartIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID);
OSStatus Voidwell_StopIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID);
OSStatus Voidwell_GetZeroTimeStamp(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                                   Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
OSStatus Voidwell_WillDoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                                    UInt32 inOperationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
OSStatus Voidwell_BeginIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                                   UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
OSStatus Voidwell_DoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                AudioObjectID inStreamObjectID, UInt32 inClientID, UInt32 inOperationID,
                                UInt32 inIOBufferFrameSize, const AudioServerPlugInIOCycleInfo* inIOCycleInfo,
                                void* ioMainBuffer, void* ioSecondaryBuffer);
OSStatus Voidwell_EndIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                                 UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* inIOCycleInfo);

// The entries are matched to the interface's slots by position, so the order must follow the SDK's
// struct. Neighbours with the same signature, such as StartIO and StopIO, would swap without a
// compile error. The leading null fills the reserved slot that COM-style tables start with.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    Voidwell_QueryInterface,
    Voidwell_AddRef,
    Voidwell_Release,
    Voidwell_Initialize,
    Voidwell_CreateDevice,
    Voidwell_DestroyDevice,
    Voidwell_AddDeviceClient,
    Voidwell_RemoveDeviceClient,
    Voidwell_PerformDeviceConfigurationChange,
    Voidwell_AbortDeviceConfigurationChange,
    Voidwell_HasProperty,
    Voidwell_IsPropertySettable,
    Voidwell_GetPropertyDataSize,
    Voidwell_GetPropertyData,
    Voidwell_SetPropertyData,
    Voidwell_StartIO,
    Voidwell_StopIO,
    Voidwell_GetZeroTimeStamp,
    Voidwell_WillDoIOOperation,
    Voidwell_BeginIOOperation,
    Voidwell_DoIOOperation,
    Voidwell_EndIOOperation,
};
// A driver reference is a pointer to a pointer to the table, so this variable gives the extra
// level. Callers write (*ref)->StartIO(ref, ...), and it has to stay at one address for as long as
// the host holds the reference.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;
// The driver reference handed out: the address of the pointer to the table.
AudioServerPlugInDriverRef gAudioServerPlugInDriverRef = &gAudioServerPlugInDriverInterfacePtr;

// There is a single driver instance, so comparing addresses is enough, and the pointer is never
// dereferenced before it has matched. A null pointer simply fails the comparison.
bool is_our_driver(const void* driver)
{
    return driver == gAudioServerPlugInDriverRef;
}
// Both ends are included. The test relies on the object IDs forming one unbroken run from the
// plug-in object to kLastObjectID, so a new object has to be added inside that run.
bool is_object(AudioObjectID object)
{
    return object >= kPlugInObjectID && object <= kLastObjectID;
}
// Two device objects are accepted, and the entries that take a device treat both alike unless they
// pass the ID on.
bool is_device(AudioObjectID object)
{
    return object == kDeviceObjectID || object == kDevice2ObjectID;
}

// ---- Lifecycle

HRESULT Voidwell_QueryInterface(void* inDriver, REFIID inUUID, LPVOID* outInterface)
{
    if (!is_our_driver(inDriver))
        return kAudioHardwareBadObjectError;
    if (!outInterface)
        return kAudioHardwareIllegalOperationError;
    // The Create call returns a reference owned here, so every path after the null check has to
    // release it.
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(nullptr, inUUID);
    if (!requested)
        return kAudioHardwareIllegalOperationError;
    // Both comparisons are done before the release so that the result can outlive the UUID object.
    // IUnknown and the driver interface share one table, so either request gets the same pointer.
    const bool known = CFEqual(requested, IUnknownUUID) || CFEqual(requested, kAudioServerPlugInDriverInterfaceUUID);
    CFRelease(requested);
    if (!known)
        return E_NOINTERFACE;
    {
        // Only a successful query counts as a new reference; the failing paths above return
        // without touching the count. The braces drop the lock before the result is written.
        MutexLock lock(gPlugIn_StateMutex);
        ++gPlugIn_RefCount;
    }
    *outInterface = gAudioServerPlugInDriverRef;
    return S_OK;
}

// The count stops at the largest UInt32, 4294967295, instead of wrapping to 0. A foreign driver
// pointer gets 0 and changes nothing.
ULONG Voidwell_AddRef(void* inDriver)
{
    if (!is_our_driver(inDriver))
        return 0;
    MutexLock lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount < std::numeric_limits<UInt32>::max())
        ++gPlugIn_RefCount;
    // The return value is read while the lock is still held, so it is the count this call left
    // behind, not one changed by another thread.
    return gPlugIn_RefCount;
}

// The count stops at 0, so one Release too many returns 0 again instead of wrapping round to
// 4294967295.
ULONG Voidwell_Release(void* inDriver)
{
    if (!is_our_driver(inDriver))
        return 0;
    MutexLock lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount > 0)
        --gPlugIn_RefCount;
    return gPlugIn_RefCount; // nothing is freed: the state lives as long as the module
}

// A copy of a value in host storage, or NULL (never released when nothing came back).
CFPropertyListRef copy_from_storage(AudioServerPlugInHostRef host, CFStringRef key)
{
    // Starting from null means a host that fails without writing a value yields null here, not an
    // indeterminate pointer.
    CFPropertyListRef value = nullptr;
    if (!host || !host->CopyFromStorage)
        return nullptr;
    // A value delivered together with an error is released here and not passed on. On success the
    // caller owns the returned reference and must release it; a key with no stored value comes
    // back as null.
    if (host->CopyFromStorage(host, key, &value) != kAudioHardwareNoError && value) {
        CFRelease(value);
        return nullptr;
    }
    return value;
}

// The one step that can fail after the driver check, working out the tick rate, comes first, so a
// failed call leaves the host pointer, box state and clock rates as they were.
OSStatus Voidwell_Initialize(AudioServerPlugInDriverRef inDriver, AudioServerPlugInHostRef inHost)
{
    if (!is_our_driver(inDriver))
        return kAudioHardwareBadObjectError;
    // Declared outside the locked block because the value is computed under the first lock and
    // stored under the second.
    Float64 hostTicks;
    {
        // The lock covers only the read of the sample rate. It is dropped before the host's
        // storage is called, so that call into outside code never runs with the state mutex held.
        MutexLock lock(gPlugIn_StateMutex);
        if (!host_ticks_per_frame(gDevice_SampleRate, hostTicks))
            return kAudioHardwareUnspecifiedError; // a time base with a zero term drives no clock
    }
    // The release order makes earlier writes visible to a thread that loads the pointer with
    // acquire order. A null host is stored as well; the storage reads below then give null and the
    // defaults apply.
    gPlugIn_Host.store(inHost, std::memory_order_release);

    // The flag may be stored as a boolean or as a number, and the type is checked before each cast
    // because a property list value can be of other types too. A missing value or one of another
    // type leaves the flag unchanged.
    if (CFPropertyListRef stored = copy_from_storage(inHost, CFSTR("box acquired"))) {
        if (CFGetTypeID(stored) == CFBooleanGetTypeID()) {
            gBox_Acquired.store(CFBooleanGetValue(static_cast<CFBooleanRef>(stored)));
        } else if (CFGetTypeID(stored) == CFNumberGetTypeID()) {
            // The zero start gives a defined result if the conversion writes nothing. A stored 1
            // sets the flag, a stored 0 clears it, and any other nonzero integer such as -1 also
            // sets it.
            SInt32 v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(stored), kCFNumberSInt32Type, &v);
            gBox_Acquired.store(v != 0);
        }
        // This release serves all the type branches, so none of them may keep the pointer.
        CFRelease(stored);
    }

    // The name would come from storage if a string were ever stored under the key; the driver
    // stores only the acquired flag there, so in practice the default name is taken.
    CFPropertyListRef storedName = copy_from_storage(inHost, CFSTR("box acquired"));
    {
        MutexLock lock(gPlugIn_StateMutex);
        // A string's reference passes to gBox_Name without an extra retain. Clearing storedName
        // afterwards keeps the release at the end from dropping the reference that the global now
        // owns.
        if (storedName && CFGetTypeID(storedName) == CFStringGetTypeID()) {
            // The old name is released under the mutex before it is replaced, so code that uses
            // the name under the same lock does not meet a released string.
            if (gBox_Name)
                CFRelease(gBox_Name);
            gBox_Name = static_cast<CFStringRef>(storedName);
            storedName = nullptr;
        } else if (!gBox_Name) {
            // The retain gives gBox_Name a reference of its own even for a constant string, so the
            // release above is balanced whichever way the name was set. The default is taken only
            // when no name exists, so a repeated Initialize keeps the current one.
            gBox_Name = static_cast<CFStringRef>(CFRetain(qm_CFStringMakeConstant(kTexts.boxDefaultName)));
        }
        // The plain and the pitch-adjusted rate are stored within one lock, so a configuration
        // change, which takes the same mutex, cannot mix its pair with this one.
        gDevice_HostTicksPerFrame.store(hostTicks);
        gDevice_AdjustedTicksPerFrame.store(adjusted_ticks_per_frame(hostTicks, gPitch_Adjust));
    }
    // Whatever is left here is a value that was not a string, and it still has to be given back.
    if (storedName)
        CFRelease(storedName);
    return kAudioHardwareNoError;
}

// The set of devices is fixed, so creation is refused for the right driver. The output ID is not
// written, and a wrong driver reference gets the bad-object error instead.
OSStatus Voidwell_CreateDevice(AudioServerPlugInDriverRef inDriver, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                               AudioObjectID*)
{
    return is_our_driver(inDriver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus Voidwell_DestroyDevice(AudioServerPlugInDriverRef inDriver, AudioObjectID)
{
    return is_our_driver(inDriver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

// Shared check for the entries that act on a device. The && binds tighter than the ?:, so success
// needs both the right driver and one of the two device IDs.
OSStatus device_only(AudioServerPlugInDriverRef inDriver, AudioObjectID device)
{
    return is_our_driver(inDriver) && is_device(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

// Clients are not recorded; adding and removing them only validates the arguments, and the IO
// entries ignore the client ID as well.
OSStatus Voidwell_AddDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                  const AudioServerPlugInClientInfo*)
{
    return device_only(inDriver, inDeviceObjectID);
}

OSStatus Voidwell_RemoveDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                     const AudioServerPlugInClientInfo*)
{
    return device_only(inDriver, inDeviceObjectID);
}

OSStatus Voidwell_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                                 UInt64, void*)
{
    return device_only(inDriver, inDeviceObjectID);
}

// The host calls this to apply a change that was asked for earlier. The new rate does not travel
// in the arguments: action 1 picks it up from gDevice_RequestedSampleRate, which must be set
// before the change is requested.
OSStatus Voidwell_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                                   UInt64 inChangeAction, void*)
{
    // kAudioHardwareNoError is 0, so the condition is true only for a failure. The same pattern is
    // used in the other entries.
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    switch (inChangeAction) {
    case 1: {
        // The lock is held from reading the requested rate to storing the last tick rate, so
        // another holder of the mutex never sees a new sample rate beside old tick rates.
        MutexLock lock(gPlugIn_StateMutex);
        const Float64 rate = gDevice_RequestedSampleRate;
        // The rate is checked again at the moment it is applied. Both this check and the tick
        // calculation come before the first write, so a refusal leaves the current rate running.
        if (!is_valid_sample_rate(rate))
            return kAudioHardwareBadObjectError;
        Float64 hostTicks;
        if (!host_ticks_per_frame(rate, hostTicks))
            return kAudioHardwareUnspecifiedError;
        // The clock's anchor, period count and the ring stay: only the tick rate changes.
        gDevice_SampleRate = rate;
        // Both tick rates must be updated together with the sample rate, since the adjusted one is
        // derived from the plain one and the current pitch value.
        gDevice_HostTicksPerFrame.store(hostTicks);
        gDevice_AdjustedTicksPerFrame.store(adjusted_ticks_per_frame(hostTicks, gPitch_Adjust));
        return kAudioHardwareNoError;
    }
    // The two actions share a body and differ only in the result of the comparison: action 2 gives
    // true and turns the pitch flag on, action 3 gives false and turns it off.
    case 2:
    case 3: {
        MutexLock lock(gPlugIn_StateMutex);
        gPitch_Adjust_Enabled = inChangeAction == 2;
        return kAudioHardwareNoError;
    }
    // An action number with no case here is accepted and changes nothing.
    default:
        return kAudioHardwareNoError;
    }
}

// ---- Properties

// The checks every property entry makes, in order: the driver, the pointers, the object, the selector.
OSStatus find_row(AudioServerPlugInDriverRef inDriver, AudioObjectID object, const AudioObjectPropertyAddress* address,
                  bool outputsGiven, const PropertyRow*& row)
{
    if (!is_our_driver(inDriver))
        return kAudioHardwareBadObjectError;
    // Each caller folds the null checks of its own output pointers into outputsGiven, which lets
    // one function keep the same order of errors for entries with different outputs.
    if (!address || !outputsGiven)
        return kAudioHardwareIllegalOperationError;
    if (!is_object(object))
        return kAudioHardwareBadObjectError;
    // The lookup uses only the object and the selector; scope and element are not considered here.
    // On success the row is not null, which lets callers dereference it without another check.
    row = find_property(object, address->mSelector);
    return row ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
}

Boolean Voidwell_HasProperty(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                             const AudioObjectPropertyAddress* inAddress)
{
    const PropertyRow* row = nullptr;
    // The && must keep this order, because the row is null when the lookup fails. Beyond the
    // lookup, property_exists is given the whole address, so a selector that has a row can still
    // be reported as absent.
    return find_row(inDriver, inObjectID, inAddress, true, row) == kAudioHardwareNoError && property_exists(*row, *inAddress);
}

OSStatus Voidwell_IsPropertySettable(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                                     const AudioObjectPropertyAddress* inAddress, Boolean* outIsSettable)
{
    const PropertyRow* row = nullptr;
    if (const OSStatus s = find_row(inDriver, inObjectID, inAddress, outIsSettable != nullptr, row))
        return s;
    *outIsSettable = row->settable;
    return kAudioHardwareNoError;
}

OSStatus Voidwell_GetPropertyDataSize(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                                      const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                                      const void* inQualifierData, UInt32* outDataSize)
{
    const PropertyRow* row = nullptr;
    // A null output pointer is reported as an illegal operation before the object or selector is
    // looked at, and nothing is written on failure.
    if (const OSStatus s = find_row(inDriver, inObjectID, inAddress, outDataSize != nullptr, row))
        return s;
    *outDataSize = property_data_size(*row, {inObjectID, *inAddress, inQualifierDataSize, inQualifierData});
    return kAudioHardwareNoError;
}

OSStatus Voidwell_GetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                                  const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                                  const void* inQualifierData, UInt32 inDataSize, UInt32* outDataSize, void* outData)
{
    const PropertyRow* row = nullptr;
    // Both the size and the data pointer are required, even when the caller's buffer size is 0.
    // The buffer size is passed on, so the fit is judged where the property's type is known.
    if (const OSStatus s = find_row(inDriver, inObjectID, inAddress, outDataSize && outData, row))
        return s;
    return get_property_data(*row, {inObjectID, *inAddress, inQualifierDataSize, inQualifierData}, inDataSize,
                             outDataSize, outData);
}

// Common end of the set path. A property that exists but is read-only gives the same error as one
// that does not exist, and set_property_data is reached only for a settable row.
OSStatus set_on_object(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                       const void* qualifier, UInt32 inSize, const void* data)
{
    const PropertyRow* row = find_property(object, address.mSelector);
    if (!row || !row->settable)
        return kAudioHardwareUnknownPropertyError;
    return set_property_data(*row, {object, address, qualifierSize, qualifier}, inSize, data);
}

OSStatus Voidwell_SetBoxPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                     const void* qualifier, UInt32 inSize, const void* data)
{
    // Identify logs its message first, also when the size then turns out wrong.
    if (address.mSelector == kAudioObjectPropertyIdentify)
        qm::ca::systemLogNotice("The identify property has been set on the Box implemented by the Voidwell driver.");
    // The object ID is fixed here because the box is a single object; the other setters receive
    // theirs, as each serves several objects.
    return set_on_object(kBoxObjectID, address, qualifierSize, qualifier, inSize, data);
}

OSStatus Voidwell_SetDevicePropertyData(AudioObjectID device, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32 inSize, const void* data)
{
    return set_on_object(device, address, qualifierSize, qualifier, inSize, data);
}

OSStatus Voidwell_SetStreamPropertyData(AudioObjectID stream, const AudioObjectPropertyAddress& address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32 inSize, const void* data)
{
    return set_on_object(stream, address, qualifierSize, qualifier, inSize, data);
}

OSStatus Voidwell_SetControlPropertyData(AudioObjectID control, const AudioObjectPropertyAddress& address,
                                         UInt32 qualifierSize, const void* qualifier, UInt32 inSize, const void* data)
{
    return set_on_object(control, address, qualifierSize, qualifier, inSize, data);
}

// Unlike the other property entries this one does not go through find_row. The switch on the
// object ID takes the place of the range check, and the selector is looked up later in
// set_on_object.
OSStatus Voidwell_SetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                                  const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                                  const void* inQualifierData, UInt32 inDataSize, const void* inData)
{
    if (!is_our_driver(inDriver))
        return kAudioHardwareBadObjectError;
    if (!inAddress)
        return kAudioHardwareIllegalOperationError;
    switch (inObjectID) {
    // The plug-in object is a valid target without settable properties, so the answer is an
    // unknown property, not a bad object.
    case kPlugInObjectID:
        return kAudioHardwareUnknownPropertyError;
    case kBoxObjectID:
        return Voidwell_SetBoxPropertyData(*inAddress, inQualifierDataSize, inQualifierData, inDataSize, inData);
    // The device ID is passed along unchanged so that the table can tell the two devices apart.
    case kDeviceObjectID:
    case kDevice2ObjectID:
        return Voidwell_SetDevicePropertyData(inObjectID, *inAddress, inQualifierDataSize, inQualifierData, inDataSize,
                                              inData);
    case kInputStreamObjectID:
    case kOutputStreamObjectID:
        return Voidwell_SetStreamPropertyData(inObjectID, *inAddress, inQualifierDataSize, inQualifierData, inDataSize,
                                              inData);
    // A new control needs a case here as well as its table rows. Without the case, setting it ends
    // in the default branch with a bad-object error, though reading it would work.
    case kInputVolumeObjectID:
    case kOutputVolumeObjectID:
    case kInputMuteObjectID:
    case kOutputMuteObjectID:
    case kPitchAdjustObjectID:
    case kClockSourceObjectID:
        return Voidwell_SetControlPropertyData(inObjectID, *inAddress, inQualifierDataSize, inQualifierData, inDataSize,
                                               inData);
    default:
        return kAudioHardwareBadObjectError;
    }
}

// ---- IO

OSStatus Voidwell_StartIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32)
{
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    // The device ID goes along, so starting one device can be kept distinct from starting the
    // other; stop_io gets it in the same way.
    return start_io(inDeviceObjectID);
}

OSStatus Voidwell_StopIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32)
{
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    return stop_io(inDeviceObjectID);
}

// The device ID is checked but not passed on, so both devices are answered from the same clock.
OSStatus Voidwell_GetZeroTimeStamp(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32,
                                   Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed)
{
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    // All three outputs are required, since a time stamp is only usable with its sample time, host
    // time and seed together.
    if (!outSampleTime || !outHostTime || !outSeed)
        return kAudioHardwareIllegalOperationError;
    return get_zero_time_stamp(outSampleTime, outHostTime, outSeed);
}

OSStatus Voidwell_WillDoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32,
                                    UInt32 inOperationID, Boolean* outWillDo, Boolean* outWillDoInPlace)
{
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    // Only reading input and writing the mix are claimed. DoIOOperation tests for the same two
    // IDs, so both lists have to change together. Each output pointer here is optional, and a null
    // one is skipped.
    if (outWillDo)
        *outWillDo = inOperationID == kAudioServerPlugInIOOperationReadInput ||
                     inOperationID == kAudioServerPlugInIOOperationWriteMix;
    // Every operation is reported as in place, whatever its ID. This matches DoIOOperation, which
    // works on the main buffer and leaves the secondary one unused.
    if (outWillDoInPlace)
        *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

// No work is tied to the start or end of an operation, so this entry and EndIOOperation only
// validate the driver and the device.
OSStatus Voidwell_BeginIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32, UInt32,
                                   UInt32, const AudioServerPlugInIOCycleInfo*)
{
    return device_only(inDriver, inDeviceObjectID);
}

OSStatus Voidwell_EndIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32, UInt32,
                                 UInt32, const AudioServerPlugInIOCycleInfo*)
{
    return device_only(inDriver, inDeviceObjectID);
}

OSStatus Voidwell_DoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                AudioObjectID inStreamObjectID, UInt32, UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                                const AudioServerPlugInIOCycleInfo* inIOCycleInfo, void* ioMainBuffer, void*)
{
    if (const OSStatus s = device_only(inDriver, inDeviceObjectID))
        return s;
    // The stream is checked before the operation, so an unknown stream is an error even for an
    // operation that would otherwise be skipped.
    if (inStreamObjectID != kInputStreamObjectID && inStreamObjectID != kOutputStreamObjectID)
        return kAudioHardwareBadObjectError;
    // Other operations succeed without doing anything. This comes before the pointer check, so for
    // them a null cycle info or buffer is no error.
    if (inOperationID != kAudioServerPlugInIOOperationReadInput && inOperationID != kAudioServerPlugInIOOperationWriteMix)
        return kAudioHardwareNoError;
    if (!inIOCycleInfo || !ioMainBuffer)
        return kAudioHardwareIllegalOperationError;
    // The buffer is treated as 32-bit float samples, and its length is given in frames, not in
    // bytes or samples.
    return do_io_operation(inOperationID, inIOBufferFrameSize, *inIOCycleInfo, static_cast<Float32*>(ioMainBuffer));
}

} // namespace

} // namespace voidwell

// The one symbol the module exports.
extern "C" __attribute__((visibility("default"))) void* ZELKOR_FACTORY(CFAllocatorRef, CFUUIDRef inRequestedTypeUUID)
{
    // The null test has to come first because CFEqual must not be given a null reference. A
    // request for any other plug-in type gets null, which tells the caller that this factory does
    // not make it.
    if (!inRequestedTypeUUID || !CFEqual(inRequestedTypeUUID, kAudioServerPlugInTypeUUID))
        return nullptr;
    // Nothing is allocated: repeated calls return the same static reference, and the reference
    // count is not changed here.
    return voidwell::gAudioServerPlugInDriverRef;
}
