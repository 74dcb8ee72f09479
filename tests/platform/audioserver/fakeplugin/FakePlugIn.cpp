// A small driver plug-in for the audio server's tests: one loopback device (object 2, "Fake
// Loopback") with an input stream (3) and an output stream (4), 2 channels of Float32. What is
// written at an output sample time is read back at the same input sample time. It counts what the
// server does to it, so that the tests can see how the server drives a plug-in.

#include "platform/coreaudio/CoreAudio.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/coreaudio/DispatchGlobal.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them exported, which looking
// them up by name in the loaded module depends on.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Object numbers in the plug-in's own space; lookup() switches on them, and the device and stream
// lists hand them to the host.
constexpr AudioObjectID kPlugIn = 1, kDevice = 2, kInStream = 3, kOutStream = 4;
constexpr UInt32 kRingFrames = 65536;

// A driver reference is a pointer to a pointer to the function table, hence the extra variable
// between gInterface and gDriver. The table itself is filled in by gSetup.
AudioServerPlugInDriverInterface gInterface;
AudioServerPlugInDriverInterface* gInterfacePtr = &gInterface;
const AudioServerPlugInDriverRef gDriver = &gInterfacePtr;

// Set by initialize() and used by every later call into the host, including those made from queued
// tasks.
AudioServerPlugInHostRef gHost = nullptr;
// Guards gPublished, gRate, gRequestedRate and gAnchor. gRingMutex guards the samples; startIO()
// takes both, this one first, and any new code that needs both must keep that order.
std::mutex gMutex;
bool gPublished = true;
Float64 gRate = 48000;
// Holds the rate from setData() until performChange() copies it to gRate; until then readers still
// get the old rate.
Float64 gRequestedRate = 0;
std::atomic<int> gStarts{0};
std::atomic<int> gInitializeCount{0};
std::atomic<int> gReleased{0};
std::atomic<long> gCycles{0};
std::atomic<bool> gInCycle{false};
// -1 means that no configuration change has been performed yet, which sets it apart from a change
// during which 0 cycles ran.
std::atomic<long> gCyclesDuringChange{-1};
std::atomic<int> gStartsDuringChange{-1};
std::atomic<int> gTasksRun{0};
UInt64 gAnchor = 0;
std::mutex gRingMutex;
// Interleaved stereo: frame i lies at 2 * i and 2 * i + 1.
std::vector<Float32> gRing(kRingFrames * 2, 0.0f);

// Both sides are the 16 raw bytes of a UUID, so a byte comparison is enough.
bool matchesUUID(REFIID id, CFUUIDRef uuid)
{
    const CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    return std::memcmp(&id, &b, sizeof b) == 0;
}

HRESULT queryInterface(void* driver, REFIID id, LPVOID* out)
{
    if (driver != gDriver || !out)
        return E_NOINTERFACE;
    // The base interface and the driver interface share one table, so either request gets the same
    // pointer.
    if (matchesUUID(id, IUnknownUUID) || matchesUUID(id, kAudioServerPlugInDriverInterfaceUUID)) {
        *out = gDriver;
        return S_OK;
    }
    return E_NOINTERFACE;
}
// The driver is a static object, so the count stays at 1 and there is nothing to free; release()
// only records that it was called.
ULONG addRef(void*) { return 1; }
ULONG release(void*)
{
    ++gReleased;
    // Left in host storage, so that the tests can see it after the module is gone.
    if (gHost)
        gHost->WriteToStorage(gHost, CFSTR("released"), kCFBooleanTrue);
    return 0;
}

OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef host)
{
    gHost = host;
    ++gInitializeCount;
    {
        // A module that stays mapped after its close (as under some sanitizers) starts afresh.
        std::lock_guard lock(gMutex);
        gPublished = true;
        gRate = 48000;
    }
    // Counts the loads in host storage, so that the tests see what survives a reload.
    CFPropertyListRef stored = nullptr;
    // Stays 0 when nothing is stored or the stored value is no number. The first load therefore
    // writes 1, and a reload that finds the 1 writes 2.
    SInt32 loads = 0;
    if (host->CopyFromStorage(host, CFSTR("loads"), &stored) == 0 && stored) {
        if (CFGetTypeID(stored) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(stored), kCFNumberSInt32Type, &loads);
        // CopyFromStorage hands over a reference of our own, which has to be released whatever its
        // type.
        CFRelease(stored);
    }
    ++loads;
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &loads);
    host->WriteToStorage(host, CFSTR("loads"), n);
    CFRelease(n);
    return 0;
}

// The one device is fixed, so the host can neither create nor destroy any.
OSStatus createDevice(AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*)
{
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus destroyDevice(AudioServerPlugInDriverRef, AudioObjectID) { return kAudioHardwareUnsupportedOperationError; }
// Serves as both the add-client and the remove-client entry of the table; clients are not tracked.
OSStatus client(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*) { return 0; }

OSStatus performChange(AudioServerPlugInDriverRef, AudioObjectID device, UInt64 action, void*)
{
    if (device != kDevice)
        return kAudioHardwareBadObjectError;
    // Sees whether IO cycles go on while the change is made (they must not) and whether IO was
    // stopped for it (it must not be).
    const long before = gCycles.load();
    const bool busy = gInCycle.load();
    // Long enough for running IO to show: a 512-frame cycle at 48000 Hz lasts about 10.7 ms, so
    // some three would complete. No lock is held meanwhile, so a cycle is not kept out by this
    // function itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // 0 is the good result. 1000 marks a change that began in the middle of a cycle and cannot be
    // confused with the few cycles that fit into the wait.
    gCyclesDuringChange = busy ? 1000 : gCycles.load() - before;
    gStartsDuringChange = gStarts.load();
    // 1 is the action that setData() passes with its request; any other action leaves the rate
    // alone.
    if (action == 1) {
        std::lock_guard lock(gMutex);
        gRate = gRequestedRate;
    }
    return 0;
}
OSStatus abortChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) { return 0; }

// A property's value as raw bytes. The list flag tells getData() that a short buffer may receive
// part of it, where a single value must fit whole.
struct Value {
    std::vector<UInt8> bytes;
    bool list = false;
};
// Copies the bytes of v, so T must be trivially copyable.
template <class T> Value one(const T& v)
{
    Value out;
    out.bytes.resize(sizeof v);
    std::memcpy(out.bytes.data(), &v, sizeof v);
    return out;
}
// An empty list is still a known property, with size 0; a withdrawn device is reported that way
// and not as an error.
Value ids(std::vector<AudioObjectID> v)
{
    Value out;
    out.list = true;
    for (AudioObjectID id : v) {
        const auto* b = reinterpret_cast<const UInt8*>(&id);
        out.bytes.insert(out.bytes.end(), b, b + sizeof id);
    }
    return out;
}

// The value of a property, or an empty optional-like flag through `known`.
bool lookup(AudioObjectID obj, const AudioObjectPropertyAddress& a, Value& v, CFStringRef& text)
{
    // The answer is either a string in text or bytes in v, and callers test text first, so it must
    // be null for every other property. False means that the object or the property is unknown.
    text = nullptr;
    const auto sel = a.mSelector;
    // Held for the whole lookup, so the callers must not hold gMutex already.
    std::lock_guard lock(gMutex);
    switch (obj) {
    case kPlugIn:
        // The comma operator stores the value first and then returns true; the same form is used
        // in all the cases below.
        if (sel == kAudioObjectPropertyClass)
            return v = one<UInt32>(kAudioPlugInClassID), true;
        if (sel == kAudioPlugInPropertyDeviceList || sel == kAudioObjectPropertyOwnedObjects)
            return v = ids(gPublished ? std::vector<AudioObjectID>{kDevice} : std::vector<AudioObjectID>{}), true;
        return false;
    // Does not look at gPublished: withdrawing the device only empties the plug-in's list, and the
    // device still answers for itself.
    case kDevice:
        if (sel == kAudioObjectPropertyClass)
            return v = one<UInt32>(kAudioDeviceClassID), true;
        if (sel == kAudioObjectPropertyOwner)
            return v = one<UInt32>(kPlugIn), true;
        if (sel == kAudioObjectPropertyName)
            return text = CFSTR("Fake Loopback"), true;
        if (sel == kAudioDevicePropertyDeviceUID)
            return text = CFSTR("FakeLoopback_UID"), true;
        if (sel == kAudioDevicePropertyNominalSampleRate)
            return v = one<Float64>(gRate), true;
        if (sel == kAudioDevicePropertyIsHidden)
            return v = one<UInt32>(0), true;
        if (sel == kAudioDevicePropertyDeviceIsRunning)
            return v = one<UInt32>(gStarts.load() > 0), true;
        // One line for two selectors: the safety offset is 0, and the device may be a default
        // device, 1.
        if (sel == kAudioDevicePropertyDeviceCanBeDefaultDevice || sel == kAudioDevicePropertySafetyOffset)
            return v = one<UInt32>(sel == kAudioDevicePropertySafetyOffset ? 0 : 1), true;
        if (sel == kAudioDevicePropertyStreams || sel == kAudioObjectPropertyOwnedObjects) {
            // Each scope leaves out the opposite stream: input gives {3}, output gives {4}, and
            // global gives both.
            std::vector<AudioObjectID> s;
            if (a.mScope != kAudioObjectPropertyScopeOutput)
                s.push_back(kInStream);
            if (a.mScope != kAudioObjectPropertyScopeInput)
                s.push_back(kOutStream);
            return v = ids(s), true;
        }
        return false;
    case kInStream:
    case kOutStream:
        if (sel == kAudioObjectPropertyClass)
            return v = one<UInt32>(kAudioStreamClassID), true;
        if (sel == kAudioObjectPropertyOwner)
            return v = one<UInt32>(kDevice), true;
        if (sel == kAudioStreamPropertyVirtualFormat) {
            // Two channels of 4 bytes make 8 bytes per frame, with one frame per packet and 32
            // bits per channel. The rate is gRate, so the streams follow a rate change together
            // with the device.
            AudioStreamBasicDescription f{gRate, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 8, 1, 8, 2, 32, 0};
            return v = one(f), true;
        }
        return false;
    default:
        return false;
    }
}

// Asks the same lookup as getSize() and getData(), so the three cannot disagree about which
// properties exist.
Boolean hasProperty(AudioServerPlugInDriverRef, AudioObjectID obj, pid_t, const AudioObjectPropertyAddress* a)
{
    Value v;
    CFStringRef t;
    return a && lookup(obj, *a, v, t);
}

OSStatus isSettable(AudioServerPlugInDriverRef, AudioObjectID obj, pid_t, const AudioObjectPropertyAddress* a, Boolean* out)
{
    Value v;
    CFStringRef t;
    if (!a || !out)
        return kAudioHardwareIllegalOperationError;
    // An unknown property is an error, while a known one that is fixed succeeds with false.
    if (!lookup(obj, *a, v, t))
        return kAudioHardwareUnknownPropertyError;
    *out = obj == kDevice && a->mSelector == kAudioDevicePropertyNominalSampleRate;
    return 0;
}

OSStatus getSize(AudioServerPlugInDriverRef, AudioObjectID obj, pid_t, const AudioObjectPropertyAddress* a, UInt32,
                 const void*, UInt32* out)
{
    Value v;
    CFStringRef t;
    if (!a || !out)
        return kAudioHardwareIllegalOperationError;
    // Gives the full size even for lists, so a caller can allocate first: 8 bytes for two streams,
    // or one pointer for a string.
    if (!lookup(obj, *a, v, t))
        return kAudioHardwareUnknownPropertyError;
    *out = t ? sizeof(CFStringRef) : static_cast<UInt32>(v.bytes.size());
    return 0;
}

OSStatus getData(AudioServerPlugInDriverRef, AudioObjectID obj, pid_t, const AudioObjectPropertyAddress* a, UInt32,
                 const void*, UInt32 inSize, UInt32* outSize, void* out)
{
    Value v;
    CFStringRef t;
    if (!a || !outSize || !out)
        return kAudioHardwareIllegalOperationError;
    if (!lookup(obj, *a, v, t))
        return kAudioHardwareUnknownPropertyError;
    if (t) {
        if (inSize < sizeof t)
            return kAudioHardwareBadPropertySizeError;
        // Copies the reference, not the text. The strings are CFSTR constants, so a caller's
        // release does not destroy them.
        std::memcpy(out, &t, sizeof t);
        *outSize = sizeof t;
        return 0;
    }
    UInt32 n = static_cast<UInt32>(v.bytes.size());
    // A list is cut to whole IDs: with room for 7 bytes and two IDs to give, 4 bytes are copied. A
    // single value that does not fit is refused instead.
    if (v.list)
        n = std::min<UInt32>(n, inSize / 4 * 4);
    else if (inSize < n)
        return kAudioHardwareBadPropertySizeError;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (n)
        std::memcpy(out, v.bytes.data(), n);
    *outSize = n;
    return 0;
}

OSStatus setData(AudioServerPlugInDriverRef, AudioObjectID obj, pid_t, const AudioObjectPropertyAddress* a, UInt32,
                 const void*, UInt32 size, const void* data)
{
    if (!a)
        return kAudioHardwareIllegalOperationError;
    if (obj != kDevice || a->mSelector != kAudioDevicePropertyNominalSampleRate)
        return kAudioHardwareUnknownPropertyError;
    if (size != sizeof(Float64) || !data)
        return kAudioHardwareBadPropertySizeError;
    Float64 rate;
    std::memcpy(&rate, data, sizeof rate);
    {
        // Only the wish is noted, and the lock is released before the task is queued. A second
        // call before the change is performed replaces the first rate.
        std::lock_guard lock(gMutex);
        gRequestedRate = rate;
    }
    // Like a real driver, asks for the change from a task of its own.
    qm::ca::dispatchAsync([] {
        ++gTasksRun;
        gHost->RequestDeviceConfigurationChange(gHost, kDevice, 1, nullptr);
    });
    return 0;
}

OSStatus startIO(AudioServerPlugInDriverRef, AudioObjectID dev, UInt32)
{
    if (dev != kDevice)
        return kAudioHardwareBadObjectError;
    std::lock_guard lock(gMutex);
    // Starts nest. Only the step from 0 to 1 sets a new clock anchor and clears the ring; a second
    // start must disturb neither, since IO already runs on them.
    if (gStarts++ == 0) {
        gAnchor = mach_absolute_time();
        std::lock_guard ring(gRingMutex);
        std::fill(gRing.begin(), gRing.end(), 0.0f);
    }
    return 0;
}

OSStatus stopIO(AudioServerPlugInDriverRef, AudioObjectID dev, UInt32)
{
    if (dev != kDevice)
        return kAudioHardwareBadObjectError;
    // Refuses a stop without a start, which keeps the count from going negative.
    if (gStarts.load() == 0)
        return kAudioHardwareIllegalOperationError;
    // The remaining count goes to host storage, where it can still be read once the module is
    // gone.
    const SInt32 left = --gStarts;
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &left);
    gHost->WriteToStorage(gHost, CFSTR("starts"), n);
    CFRelease(n);
    return 0;
}

OSStatus zeroTimeStamp(AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64* sample, UInt64* host, UInt64* seed)
{
    // Every 16384 frames of the current rate, counted from the start.
    mach_timebase_info_data_t tb;
    mach_timebase_info(&tb);
    Float64 rate;
    UInt64 anchor;
    {
        // Rate and anchor are copied under one lock and used after it, so the arithmetic works on
        // a single consistent pair.
        std::lock_guard lock(gMutex);
        rate = gRate;
        anchor = gAnchor;
    }
    // The timebase converts ticks to nanoseconds as numer / denom, hence the inverse here. With a
    // 1:1 timebase and 48000 Hz a frame lasts about 20833.3 ticks.
    const Float64 ticksPerFrame = 1e9 * tb.denom / tb.numer / rate;
    const UInt64 now = mach_absolute_time();
    // Rounded down to whole periods, so the time stamp moves in steps. At 48000 Hz a period is
    // about 341.3 ms; one second after the start the quotient is 2.93, giving sample 32768 at
    // about 682.7 ms after the anchor.
    const Float64 periods = std::floor(static_cast<Float64>(now - anchor) / (ticksPerFrame * 16384));
    *sample = periods * 16384;
    *host = anchor + static_cast<UInt64>(periods * 16384 * ticksPerFrame);
    *seed = 1;
    return 0;
}

OSStatus willDo(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, Boolean* will, Boolean* inPlace)
{
    // The Cycle operation is claimed besides the two that move audio, because begin() and end()
    // use it to follow whole cycles.
    if (will)
        *will = op == kAudioServerPlugInIOOperationReadInput || op == kAudioServerPlugInIOOperationWriteMix
            || op == kAudioServerPlugInIOOperationCycle;
    // In place, as doIO() works on the main buffer alone and ignores the secondary one.
    if (inPlace)
        *inPlace = true;
    return 0;
}

OSStatus begin(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    // The brackets around single operations are ignored; only the one around the whole cycle sets
    // the flag that performChange() reads.
    if (op == kAudioServerPlugInIOOperationCycle)
        gInCycle = true;
    return 0;
}

OSStatus end(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    if (op == kAudioServerPlugInIOOperationCycle) {
        // Counted when the cycle ends, so a cycle that begins and finishes during a change raises
        // the difference taken there.
        ++gCycles;
        gInCycle = false;
    }
    return 0;
}

std::size_t ringIndex(Float64 t)
{
    // Floor and the second modulo serve times before zero: -0.5 becomes frame -1 and then slot
    // 65535, where a plain cast would give 0. Frame 65540 gives slot 4.
    const long long frame = static_cast<long long>(std::floor(t));
    return static_cast<std::size_t>(((frame % kRingFrames) + kRingFrames) % kRingFrames);
}

OSStatus doIO(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID stream, UInt32, UInt32 op, UInt32 frames,
              const AudioServerPlugInIOCycleInfo* info, void* main, void*)
{
    auto* buf = static_cast<Float32*>(main);
    // The server may cycle the device from two threads (for its own clients and for an aggregate).
    std::lock_guard lock(gRingMutex);
    // Reads use the input time and writes the output time of the cycle. A different pairing of
    // operation and stream leaves both buffer and ring alone and still succeeds.
    if (op == kAudioServerPlugInIOOperationReadInput && stream == kInStream) {
        for (UInt32 f = 0; f < frames; ++f) {
            // The index is computed per frame, so a buffer that crosses the end of the ring goes
            // on at slot 0. Reading leaves the ring unchanged, so several readers of one time hear
            // the same.
            const std::size_t i = ringIndex(info->mInputTime.mSampleTime + f);
            buf[2 * f] = gRing[2 * i];
            buf[2 * f + 1] = gRing[2 * i + 1];
        }
    } else if (op == kAudioServerPlugInIOOperationWriteMix && stream == kOutStream) {
        for (UInt32 f = 0; f < frames; ++f) {
            const std::size_t i = ringIndex(info->mOutputTime.mSampleTime + f);
            // Replaces what the slot held a whole ring length earlier; adding would let old audio
            // pile up.
            gRing[2 * i] = buf[2 * f];
            gRing[2 * i + 1] = buf[2 * f + 1];
        }
    }
    return 0;
}

// Its constructor runs while the module is being loaded, so the table is complete before the
// factory can be called.
struct Setup {
    Setup()
    {
        // Filled by position, so the order must follow the interface declaration exactly. Client
        // stands twice, for adding and for removing, and several entries share a signature, so a
        // swap could compile unnoticed.
        gInterface = {nullptr,     queryInterface, addRef,        release,       initialize,    createDevice,
                      destroyDevice, client,       client,        performChange, abortChange,   hasProperty,
                      isSettable,  getSize,        getData,       setData,       startIO,       stopIO,
                      zeroTimeStamp, willDo,       begin,         doIO,          end};
    }
} gSetup;

} // namespace

// The plug-in factory: gives the static driver for the audio server type and null for any other.
FAKE_EXPORT void* FakeLoopback_Create(CFAllocatorRef, CFUUIDRef type)
{
    return CFEqual(type, kAudioServerPlugInTypeUUID) ? gDriver : nullptr;
}

// --- For the tests (looked up in the loaded module) ---

FAKE_EXPORT int fake_starts() { return gStarts.load(); }
FAKE_EXPORT int fake_releases() { return gReleased.load(); }
// -1 before the first change, 0 if IO was held back during it, and 1000 if it began inside a
// cycle.
FAKE_EXPORT long fake_cyclesDuringChange() { return gCyclesDuringChange.load(); }
FAKE_EXPORT int fake_startsDuringChange() { return gStartsDuringChange.load(); }
// Counts the tasks queued by both setData() and fake_publish(), each as it begins to run.
FAKE_EXPORT int fake_tasksRun() { return gTasksRun.load(); }

// Publishes or withdraws the device and announces the plug-in's device list, from a task of the
// plug-in's own like a real driver would.
FAKE_EXPORT void fake_publish(bool published)
{
    {
        // The flag changes before the task is queued, so a host that reads the list on the notice
        // finds the new state. The lock is not held during the notice, because lookup() takes it.
        std::lock_guard lock(gMutex);
        gPublished = published;
    }
    qm::ca::dispatchAsync([] {
        ++gTasksRun;
        const AudioObjectPropertyAddress a{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
        gHost->PropertiesChanged(gHost, kPlugIn, 1, &a);
    });
}
