// Drives the loopback driver with sequences of calls built from the input: property reads and
// writes on any object, selector, scope and qualifier with any size and value, IO with any frame
// count and time, IO start and stop, configuration changes, the host clock and the deferred work.
// Checks that only the documented status codes come back, that nothing is written past the size
// given, and that every CF object handed out is released (the live count returns to baseline).

#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/coreaudio/SystemLog.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/dispatch/ManualExecutor.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Turns each fuzz input into up to 64 calls on one driver instance that lives for the whole
// process. The host side is played by a global table of callbacks that keeps stored values and
// notes configuration requests, while a manual clock and a manual work queue stand in for real
// time and threads. Helpers pick half-plausible, half-arbitrary arguments, make the call, and
// abort on a bad status, an overwritten guard area or a malformed object. LLVMFuzzerInitialize
// must run before any input, and each input starts and ends with resetState so that the object
// counts on both sides can be compared.
extern "C" void* zelkorOutput_Create(CFAllocatorRef, CFUUIDRef);

namespace {

// Aborts because libFuzzer records an abort as a crash and saves the input. The detail is printed
// in hex and may be a status, a selector, a size or a count, depending on the caller.
[[noreturn]] void fail(const char* what, UInt32 detail = 0)
{
    std::fprintf(stderr, "fuzz_driver: %s (0x%08x)\n", what, detail);
    std::abort();
}

// An allow-list: refusing a call is fine for the fuzzer, but a value outside these cases ends the
// run. A driver change that returns a new status needs a new case here.
void checkStatus(OSStatus s)
{
    switch (s) {
    case kAudioHardwareNoError:
    case kAudioHardwareBadObjectError:
    case kAudioHardwareIllegalOperationError:
    case kAudioHardwareBadPropertySizeError:
    case kAudioHardwareUnknownPropertyError:
    case kAudioDeviceUnsupportedFormatError:
    case kAudioHardwareUnspecifiedError:
    case kAudioHardwareUnsupportedOperationError:
    case E_NOINTERFACE:
        return;
    default:
        fail("undocumented status", static_cast<UInt32>(s));
    }
}

// Drawn from half of the time by pickAddress, since a random 32-bit value would almost never hit a
// selector the driver knows. A property missing from the list is therefore hardly exercised.
constexpr UInt32 kSelectors[] = {
    QM_4CC('b', 'c', 'l', 's'), QM_4CC('c', 'l', 'a', 's'), QM_4CC('s', 't', 'd', 'v'), QM_4CC('l', 'm', 'a', 'k'),
    QM_4CC('o', 'w', 'n', 'd'), QM_4CC('b', 'o', 'x', '#'), QM_4CC('d', 'e', 'v', '#'), QM_4CC('u', 'i', 'd', 'b'),
    QM_4CC('u', 'i', 'd', 'd'), QM_4CC('r', 's', 'r', 'c'), QM_4CC('l', 'n', 'a', 'm'), QM_4CC('l', 'm', 'o', 'd'),
    QM_4CC('i', 'd', 'e', 'n'), QM_4CC('s', 'n', 'u', 'm'), QM_4CC('f', 'w', 'v', 'n'), QM_4CC('b', 'u', 'i', 'd'),
    QM_4CC('t', 'r', 'a', 'n'), QM_4CC('b', 'h', 'a', 'u'), QM_4CC('b', 'h', 'v', 'i'), QM_4CC('b', 'h', 'm', 'i'),
    QM_4CC('b', 'p', 'r', 'o'), QM_4CC('b', 'x', 'o', 'n'), QM_4CC('b', 'x', 'o', 'f'), QM_4CC('b', 'd', 'v', '#'),
    QM_4CC('u', 'i', 'd', ' '), QM_4CC('m', 'u', 'i', 'd'), QM_4CC('a', 'k', 'i', 'n'), QM_4CC('c', 'l', 'k', 'd'),
    QM_4CC('l', 'i', 'v', 'n'), QM_4CC('g', 'o', 'i', 'n'), QM_4CC('d', 'f', 'l', 't'), QM_4CC('s', 'f', 'l', 't'),
    QM_4CC('l', 't', 'n', 'c'), QM_4CC('s', 'a', 'f', 't'), QM_4CC('r', 'i', 'n', 'g'), QM_4CC('n', 's', 'r', 't'),
    QM_4CC('n', 's', 'r', '#'), QM_4CC('i', 'c', 'o', 'n'), QM_4CC('h', 'i', 'd', 'n'), QM_4CC('d', 'c', 'h', '2'),
    QM_4CC('s', 'r', 'n', 'd'), QM_4CC('s', 't', 'm', '#'), QM_4CC('c', 't', 'r', 'l'), QM_4CC('s', 'a', 'c', 't'),
    QM_4CC('s', 'd', 'i', 'r'), QM_4CC('t', 'e', 'r', 'm'), QM_4CC('s', 'c', 'h', 'n'), QM_4CC('p', 'f', 't', ' '),
    QM_4CC('s', 'f', 'm', 't'), QM_4CC('p', 'f', 't', 'a'), QM_4CC('s', 'f', 'm', 'a'), QM_4CC('c', 's', 'c', 'p'),
    QM_4CC('c', 'e', 'l', 'm'), QM_4CC('l', 'c', 's', 'v'), QM_4CC('l', 'c', 'd', 'v'), QM_4CC('l', 'c', 'd', 'r'),
    QM_4CC('l', 'c', 's', 'd'), QM_4CC('l', 'c', 'd', 's'), QM_4CC('b', 'c', 'v', 'l'), QM_4CC('s', 'p', 'c', 'v'),
    QM_4CC('s', 'c', 'c', 'i'), QM_4CC('s', 'c', 'a', 'i'), QM_4CC('s', 'c', 'i', 'n'),
};
constexpr UInt32 kScopes[] = {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput,
                              kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopePlayThrough};
// Fills the part of a read buffer the driver may not touch. Any other byte found there afterwards
// betrays an overrun; a stray write of this same value would go unnoticed.
constexpr unsigned char kCanary = 0xC5;

struct Host {
    AudioServerPlugInHostInterface iface;
    // Owns one reference to each stored value: taken in writeToStorage, given back when the value
    // is replaced.
    std::map<std::string, CFPropertyListRef> storage;
    // Pairs of device and action, waiting for performRequests.
    std::vector<std::pair<AudioObjectID, UInt64>> requests;
};
Host gHost;

// Called by the driver to announce changed properties. The announcement must name at least one
// address; its contents are not checked further.
OSStatus propertiesChanged(AudioServerPlugInHostRef, AudioObjectID, UInt32 n, const AudioObjectPropertyAddress* a)
{
    if (n == 0 || !a)
        fail("empty announcement");
    return 0;
}
// Follows the Copy rule of Core Foundation: the caller gets a reference of its own and must
// release it, while the stored one stays with the map. An absent key yields null and an error
// status.
OSStatus copyFromStorage(AudioServerPlugInHostRef, CFStringRef key, CFPropertyListRef* out)
{
    auto it = gHost.storage.find(CFStringGetCStringPtr(key, kCFStringEncodingUTF8));
    *out = it == gHost.storage.end() ? nullptr : CFRetain(it->second);
    return *out ? 0 : kAudioHardwareUnknownPropertyError;
}
OSStatus writeToStorage(AudioServerPlugInHostRef, CFStringRef key, CFPropertyListRef data)
{
    auto& slot = gHost.storage[CFStringGetCStringPtr(key, kCFStringEncodingUTF8)];
    // The new value is retained before the old one is released, so writing back the very object
    // already stored cannot destroy it in between. For a new key the slot starts out null and
    // there is nothing to release.
    CFRetain(data);
    if (slot)
        CFRelease(slot);
    slot = data;
    return 0;
}
OSStatus deleteFromStorage(AudioServerPlugInHostRef, CFStringRef)
{
    return 0;
}
// Only notes the request. Performing it here would re-enter the driver from inside its own call;
// performRequests does it later, with a null change info.
OSStatus requestChange(AudioServerPlugInHostRef, AudioObjectID device, UInt64 action, void*)
{
    gHost.requests.emplace_back(device, action);
    return 0;
}

AudioServerPlugInDriverRef gDriver = nullptr;
qm::ManualExecutor* gQueue = nullptr;
CFBundleRef gBundle = nullptr;

// The driver reference is a pointer to a pointer to the function table, as in COM, hence the
// double dereference. Valid only once LLVMFuzzerInitialize has set gDriver.
AudioServerPlugInDriverInterface& fn()
{
    return **gDriver;
}

// Fixes the value's type to UInt32, so a literal such as 1 is passed as four bytes. The status is
// dropped, here and in setValue, so a refused write in resetState goes unreported.
void setU32(AudioObjectID object, UInt32 selector, UInt32 value)
{
    const AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal, 0};
    fn().SetPropertyData(gDriver, object, 0, &a, 0, nullptr, sizeof value, &value);
}
// The size passed follows from the deduced type: 0.5f is sent as 4 bytes, 48000.0 as 8, and a
// CFSTR as the pointer itself, not its text.
template <class T> void setValue(AudioObjectID object, UInt32 selector, const T& value)
{
    const AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal, 0};
    fn().SetPropertyData(gDriver, object, 0, &a, 0, nullptr, sizeof value, &value);
}

void performRequests()
{
    // Moves the list out first: a change may make the driver request another one, which would grow
    // the vector during the loop and invalidate its iterators. Such a new request lands in the
    // emptied list and waits for the next call.
    auto requests = std::move(gHost.requests);
    gHost.requests.clear();
    for (auto [device, action] : requests)
        checkStatus(fn().PerformDeviceConfigurationChange(gDriver, device, action, nullptr));
}

// Requests come last so that a change asked for by the deferred work is carried out in the same
// call.
void runQueue()
{
    gQueue->runPending();
    gQueue->advance(3);
    performRequests();
}

// Back to the state after loading, so that inputs do not depend on each other more than needed.
void resetState()
{
    qm::ca::setHostTimeBase(125, 3);
    qm::ca::setManualHostTime(1000000);
    // Repeats until StopIO refuses, since an input may have started the same device several times.
    // The loop ends only because the driver eventually returns something other than 0.
    while (fn().StopIO(gDriver, 3, 0) == 0) {
    }
    while (fn().StopIO(gDriver, 12, 0) == 0) {
    }
    setValue(2, QM_4CC('l', 'n', 'a', 'm'), CFSTR("zelkorOutput Box"));
    setU32(2, QM_4CC('b', 'x', 'o', 'n'), 1);
    setValue(5, QM_4CC('l', 'c', 'd', 'v'), 0.0f);
    setU32(6, QM_4CC('b', 'c', 'v', 'l'), 0);
    setValue(10, QM_4CC('s', 'p', 'c', 'v'), 0.5f);
    setU32(11, QM_4CC('s', 'c', 'c', 'i'), 0);
    setU32(4, QM_4CC('s', 'a', 'c', 't'), 1);
    setU32(7, QM_4CC('s', 'a', 'c', 't'), 1);
    setValue(3, QM_4CC('n', 's', 'r', 't'), 48000.0);
    // Must follow the writes above: whatever they deferred or requested from the host would
    // otherwise still be pending when the input starts or the objects are counted.
    runQueue();
}

// Half of the picks fall in 0 to 14, which covers the object numbers resetState uses and also 0,
// the unknown object; the rest are arbitrary and mostly name nothing.
AudioObjectID pickObject(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<AudioObjectID>(0, 14) : in.ConsumeIntegral<AudioObjectID>();
}
// The three fields are chosen independently, so with evenly spread input about one address in
// eight is plausible in all of them, and many are wrong in just one.
AudioObjectPropertyAddress pickAddress(FuzzedDataProvider& in)
{
    AudioObjectPropertyAddress a{};
    a.mSelector = in.ConsumeBool() ? in.PickValueInArray(kSelectors) : in.ConsumeIntegral<UInt32>();
    a.mScope = in.ConsumeBool() ? in.PickValueInArray(kScopes) : in.ConsumeIntegral<UInt32>();
    a.mElement = in.ConsumeBool() ? 0 : in.ConsumeIntegral<UInt32>();
    return a;
}

// A qualifier of any kind; the objects it refers to live in `keep` until the call is done.
struct Qualifier {
    // What the driver sees. For an object qualifier these are the bytes of the pointer, which hold
    // no reference themselves.
    std::vector<unsigned char> bytes;
    // The one owned reference, kept apart from the bytes so that it can be released even after
    // they were cut short. Copying a Qualifier would release it twice, which is why pickQualifier
    // fills one in place.
    CFTypeRef object = nullptr;
    // Passes a null pointer while still reporting the size of the bytes.
    bool null = false;
    ~Qualifier()
    {
        if (object)
            CFRelease(object);
    }
};
void pickQualifier(FuzzedDataProvider& in, Qualifier& q)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return; // none
    case 1: {
        const std::string text = in.ConsumeBool() ? (in.ConsumeBool() ? "zelkorOutput2ch_UID" : "zelkorOutput2ch_2_UID")
                                                  : in.ConsumeRandomLengthString(40);
        q.object = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        q.bytes.resize(sizeof q.object);
        std::memcpy(q.bytes.data(), &q.object, sizeof q.object);
        break;
    }
    // A valid object of the wrong kind wherever a string is expected, so the driver has to look at
    // the type before using it.
    case 2: {
        const SInt32 v = in.ConsumeIntegral<SInt32>();
        q.object = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
        q.bytes.resize(sizeof q.object);
        std::memcpy(q.bytes.data(), &q.object, sizeof q.object);
        break;
    }
    case 3: {
        const UInt32 item = in.ConsumeIntegralInRange<UInt32>(0, 3);
        q.bytes.resize(sizeof item);
        std::memcpy(q.bytes.data(), &item, sizeof item);
        break;
    }
    default:
        q.bytes = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 16));
        break;
    }
    // Makes the size wrong by at most one: 8 bytes become 7, 8 or 9. Empty bytes are left out
    // because 0 - 1 would wrap to a huge size.
    if (in.ConsumeBool() && !q.bytes.empty())
        q.bytes.resize(q.bytes.size() + (in.ConsumeBool() ? 1 : 0) - (in.ConsumeBool() ? 1 : 0));
    q.null = in.ConsumeIntegralInRange(0, 15) == 0;
}

// A value read back may hold a CF object handed to the caller: release it.
void releaseReturnedObject(UInt32 selector, const unsigned char* data, UInt32 size)
{
    // Lists the selectors whose value is a reference the caller must release. If the driver gains
    // another such property it belongs here too, or the count at the end of the input will not
    // match.
    switch (selector) {
    case QM_4CC('l', 'm', 'a', 'k'):
    case QM_4CC('r', 's', 'r', 'c'):
    case QM_4CC('l', 'n', 'a', 'm'):
    case QM_4CC('l', 'm', 'o', 'd'):
    case QM_4CC('s', 'n', 'u', 'm'):
    case QM_4CC('f', 'w', 'v', 'n'):
    case QM_4CC('b', 'u', 'i', 'd'):
    case QM_4CC('u', 'i', 'd', ' '):
    case QM_4CC('m', 'u', 'i', 'd'):
    case QM_4CC('i', 'c', 'o', 'n'):
    case QM_4CC('s', 'c', 'i', 'n'):
        break;
    default:
        return;
    }
    if (size != sizeof(CFTypeRef))
        fail("a CF value of the wrong size", size);
    CFTypeRef object;
    std::memcpy(&object, data, sizeof object);
    // Checked before the release, so that a garbage pointer is reported with its selector instead
    // of crashing inside CFRelease.
    if (!qm_CFIsValidObject(object))
        fail("a CF value that is not an object", selector);
    CFRelease(object);
}

void getProperty(FuzzedDataProvider& in)
{
    const AudioObjectID object = pickObject(in);
    const auto address = pickAddress(in);
    Qualifier q;
    pickQualifier(in, q);
    const UInt32 inSize = in.ConsumeIntegralInRange<UInt32>(0, 1100);
    // The driver is told inSize but 32 guard bytes follow. With inSize 4 the buffer has 36 bytes,
    // and bytes 4 to 35 must still hold the canary after the call.
    std::vector<unsigned char> buf(inSize + 32, kCanary);
    // Gives the start of the buffer arbitrary content in case the driver reads it before writing.
    // It is capped at inSize, so the guard bytes stay intact.
    const auto prefill = in.ConsumeBytes<unsigned char>(std::min<size_t>(inSize, 8));
    std::copy(prefill.begin(), prefill.end(), buf.begin());
    // Larger than any inSize, so a call that succeeds without setting the size fails the check
    // below.
    UInt32 outSize = 0xFFFFFFFF;
    const OSStatus s = fn().GetPropertyData(gDriver, object, 0, &address, static_cast<UInt32>(q.bytes.size()),
                                            q.null ? nullptr : q.bytes.data(), inSize, &outSize, buf.data());
    checkStatus(s);
    // Runs before the status is looked at: a refused call may not write past the size either.
    for (size_t i = inSize; i < buf.size(); ++i) {
        if (buf[i] != kCanary)
            fail("written past the size given", address.mSelector);
    }
    if (s == 0) {
        // Has to hold before releaseReturnedObject reads outSize bytes' worth of the buffer.
        if (outSize > inSize)
            fail("reported more than the size given", address.mSelector);
        releaseReturnedObject(address.mSelector, buf.data(), outSize);
    }
}

// Covers the three queries that hand out no value. Address and result pointers are sometimes null,
// which the driver must answer with a listed status and not a crash.
void askProperty(FuzzedDataProvider& in)
{
    const AudioObjectID object = pickObject(in);
    const auto address = pickAddress(in);
    const bool nullAddress = in.ConsumeIntegralInRange(0, 15) == 0;
    const AudioObjectPropertyAddress* a = nullAddress ? nullptr : &address;
    Qualifier q;
    pickQualifier(in, q);
    // Returns a yes or no instead of a status, so there is nothing to check beyond its returning
    // at all.
    fn().HasProperty(gDriver, object, 0, a);
    Boolean settable;
    checkStatus(fn().IsPropertySettable(gDriver, object, 0, a, in.ConsumeBool() ? &settable : nullptr));
    UInt32 size;
    checkStatus(fn().GetPropertyDataSize(gDriver, object, 0, a, static_cast<UInt32>(q.bytes.size()),
                                         q.null ? nullptr : q.bytes.data(), in.ConsumeBool() ? &size : nullptr));
}

void setProperty(FuzzedDataProvider& in)
{
    const AudioObjectID object = pickObject(in);
    const auto address = pickAddress(in);
    std::vector<unsigned char> data;
    // The fuzzer's own reference, released after the call. A driver that keeps the value has to
    // retain it, or it is left with a dangling pointer that later steps can run into.
    CFTypeRef made = nullptr;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: { // a string (for the box name) or another object
        if (in.ConsumeBool()) {
            made = CFStringCreateWithCString(nullptr, in.ConsumeRandomLengthString(24).c_str(), kCFStringEncodingUTF8);
        } else {
            const Float64 v = in.ConsumeFloatingPoint<Float64>();
            made = CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        }
        data.resize(sizeof made);
        std::memcpy(data.data(), &made, sizeof made);
        break;
    }
    case 1: { // a float or double, with the special values
        if (in.ConsumeBool()) {
            const Float32 v = in.ConsumeFloatingPoint<Float32>();
            data.resize(sizeof v);
            std::memcpy(data.data(), &v, sizeof v);
        } else {
            const Float64 v = in.ConsumeBool() ? in.PickValueInArray({8000.0, 44100.0, 48000.0, 96000.0, 768000.0})
                                               : in.ConsumeFloatingPoint<Float64>();
            data.resize(sizeof v);
            std::memcpy(data.data(), &v, sizeof v);
        }
        break;
    }
    case 2: { // a stream format
        // Starts from a consistent description: 2 channels of 32 bits make 8 bytes per frame, and
        // one frame per packet makes 8 bytes per packet. Changing only the channels or flags below
        // then leaves the remaining fields contradicting them.
        AudioStreamBasicDescription f{in.PickValueInArray({22050.0, 44100.0, 48000.0, 192000.0}),
                                      kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
        if (in.ConsumeBool())
            f.mChannelsPerFrame = in.ConsumeIntegral<UInt32>();
        if (in.ConsumeBool())
            f.mFormatFlags = in.ConsumeIntegral<UInt32>();
        data.resize(sizeof f);
        std::memcpy(data.data(), &f, sizeof f);
        break;
    }
    default:
        data = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 48));
        break;
    }
    UInt32 size = static_cast<UInt32>(data.size());
    // The stated size may shrink but never exceed the data: with a larger one, a driver reading as
    // many bytes as it was told would overrun through the fuzzer's fault.
    if (in.ConsumeBool())
        size = in.ConsumeIntegralInRange<UInt32>(0, size);
    const bool nullData = in.ConsumeIntegralInRange(0, 15) == 0;
    checkStatus(fn().SetPropertyData(gDriver, object, 0, &address, 0, nullptr, size,
                                     nullData || data.empty() ? nullptr : data.data()));
    if (made)
        CFRelease(made);
}

void doIO(FuzzedDataProvider& in)
{
    const AudioObjectID device = in.ConsumeBool() ? in.PickValueInArray({3u, 12u}) : pickObject(in);
    const AudioObjectID stream = in.ConsumeBool() ? in.PickValueInArray({4u, 7u}) : pickObject(in);
    const UInt32 op = in.ConsumeBool() ? in.PickValueInArray({QM_4CC('r', 'e', 'a', 'd'), QM_4CC('r', 'i', 't', 'e')})
                                       : in.ConsumeIntegral<UInt32>();
    UInt32 frames;
    // One pick in eight takes a count around 65536 or above it; the others stay at 1024 or less,
    // which keeps most buffers small.
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        frames = in.PickValueInArray({65535u, 65536u, 65537u, 70000u});
        break;
    default:
        frames = in.ConsumeIntegralInRange<UInt32>(0, 1024);
        break;
    }
    // Mixes whole numbers of either sign, doubles of any magnitude and, in half of the cases,
    // moderate times with a fraction. The driver has to turn each of them into a position without
    // leaving its own memory.
    auto time = [&]() -> Float64 {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return static_cast<Float64>(in.ConsumeIntegralInRange<SInt64>(-200000, 200000));
        case 1:
            return in.ConsumeFloatingPoint<Float64>();
        default:
            return static_cast<Float64>(in.ConsumeIntegralInRange<SInt32>(-1024, 131072)) + in.ConsumeProbability<double>();
        }
    };
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mInputTime.mSampleTime = time();
    cycle.mOutputTime.mSampleTime = time();
    cycle.mCurrentTime.mSampleTime = time();
    // Two samples per frame plus 16 guard samples. For 512 frames that is 1040 floats, of which
    // 1024 to 1039 hold -1234.5; the audio part stays between 0 and 96/97, so the two cannot be
    // confused.
    std::vector<Float32> buffer(static_cast<size_t>(frames) * 2 + 16);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = i < static_cast<size_t>(frames) * 2 ? static_cast<Float32>(i % 97) / 97.0f : -1234.5f;
    const bool nullBuffer = in.ConsumeIntegralInRange(0, 31) == 0;
    checkStatus(fn().DoIOOperation(gDriver, device, stream, 0, op, frames, in.ConsumeIntegralInRange(0, 31) ? &cycle : nullptr,
                                   nullBuffer ? nullptr : buffer.data(), nullptr));
    // Checked for every operation and status, including those that should only read the buffer.
    for (size_t i = static_cast<size_t>(frames) * 2; i < buffer.size(); ++i) {
        if (buffer[i] != -1234.5f)
            fail("IO wrote past the frames given", frames);
    }
    Boolean willDo, inPlace;
    checkStatus(fn().WillDoIOOperation(gDriver, device, 0, op, in.ConsumeBool() ? &willDo : nullptr, &inPlace));
    checkStatus(fn().BeginIOOperation(gDriver, device, 0, op, frames, &cycle));
    checkStatus(fn().EndIOOperation(gDriver, device, 0, op, frames, &cycle));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qm::ca::setSystemLogSink([](std::string_view) {});
    // Queue, clock and log sink are in place before the driver is created, so it never meets the
    // real ones. The queue is kept for the life of the process.
    gQueue = new qm::ManualExecutor;
    qm::ca::setGlobalQueue(gQueue);
    qm::ca::setHostTimeBase(125, 3);
    qm::ca::setManualHostTime(1000000);
    const std::string path = std::string(QM_PLUGIN_DIR) + "/zelkorOutput.driver";
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    gBundle = CFBundleCreate(nullptr, url); // icon and firmware version come from it (NULL is fine too)
    CFRelease(url);
    // The order must match the fields of the host interface. The driver receives a pointer to this
    // table and calls back through it during later inputs, so it lives in the global gHost.
    gHost.iface = {propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage, requestChange};
    void* unknown = zelkorOutput_Create(nullptr, kAudioServerPlugInTypeUUID);
    void* iface = nullptr;
    // The factory returns an object whose first member points to its function table;
    // QueryInterface is reached through that table before gDriver exists.
    auto* table = *static_cast<AudioServerPlugInDriverInterface**>(unknown);
    if (table->QueryInterface(unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &iface) != 0)
        fail("no driver interface");
    gDriver = static_cast<AudioServerPlugInDriverRef>(iface);
    if (fn().Initialize(gDriver, &gHost.iface) != 0)
        fail("Initialize failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    resetState();
    // Taken after the reset, because the reset itself can replace objects the driver or the
    // storage keeps, such as the box name.
    const CFIndex baseline = qm_CFLiveObjectCount();
    FuzzedDataProvider in(data, size);
    // The cap bounds the time one input can take. A step whose bytes run out midway still
    // finishes, as the provider then returns the lowest value of each range.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        // Reads and writes have two of the ten cases each and so come up twice as often as the
        // other steps.
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1:
            getProperty(in);
            break;
        case 2:
            askProperty(in);
            break;
        case 3:
        case 4:
            setProperty(in);
            break;
        case 5:
            checkStatus(in.ConsumeBool() ? fn().StartIO(gDriver, pickObject(in), 0) : fn().StopIO(gDriver, pickObject(in), 0));
            break;
        case 6:
            doIO(in);
            break;
        case 7: {
            Float64 st;
            UInt64 ht, seed;
            checkStatus(fn().GetZeroTimeStamp(gDriver, pickObject(in), 0, &st, &ht, &seed));
            // Moves on after the stamp was read, so that a later step can ask again at a later
            // time. The amount is unsigned: the clock never runs backwards within an input.
            qm::ca::advanceManualHostTime(in.ConsumeIntegralInRange<UInt64>(0, 50000000));
            break;
        }
        case 8:
            // Called directly, with actions the driver may never have requested; the genuine
            // requests go through runQueue.
            checkStatus(fn().PerformDeviceConfigurationChange(gDriver, pickObject(in), in.ConsumeIntegralInRange<UInt64>(0, 5),
                                                              nullptr));
            // Includes 0 for either part of the ratio, so the conversion of host time has to cope
            // with a zero divisor. The next resetState restores the usual values.
            if (in.ConsumeBool())
                qm::ca::setHostTimeBase(in.PickValueInArray({0u, 1u, 125u}), in.PickValueInArray({0u, 1u, 3u}));
            break;
        default:
            runQueue();
            break;
        }
    }
    // Puts the initial values back and drains deferred work, so objects an input left in the
    // driver's settings do not count as leaks.
    resetState();
    // Must match exactly. One object too many is printed as 0x00000001, one released too often as
    // 0xffffffff, because the negative difference wraps.
    if (qm_CFLiveObjectCount() != baseline)
        fail("CF objects leaked or over-released", static_cast<UInt32>(qm_CFLiveObjectCount() - baseline));
    return 0;
}
