/*
 * Speaks to a plug-in's driver for one device, translating the server's calls into calls on the
 * driver's function table. `refresh` reads the device's description and remembers the first stream
 * of each direction; the first `startIO` asks which IO operations the driver takes part in.
 * `ioCycle` relies on both: it fills in the cycle's times and runs the chosen operations on those
 * streams, input before output. The driver is addressed with its own object IDs throughout, while
 * the description carries stream IDs mapped to the server's.
 */
#include "platform/audioserver/PlugInDevice.h"

#include "platform/audioserver/CFRef.h"

#include <array>

namespace qm {

namespace {
// The position in this table is the bit number in `stages_`, which both `askStages` and `willDo`
// rely on. `ReadInput` is at index 1 and so has the mask 2; `WriteMix` is at index 8 and has 256.
// The table may not outgrow the 32 bits of `stages_`.
constexpr std::array<UInt32, 9> kStages = {
    kAudioServerPlugInIOOperationCycle,         kAudioServerPlugInIOOperationReadInput,
    kAudioServerPlugInIOOperationConvertInput,  kAudioServerPlugInIOOperationProcessInput,
    kAudioServerPlugInIOOperationProcessOutput, kAudioServerPlugInIOOperationMixOutput,
    kAudioServerPlugInIOOperationProcessMix,    kAudioServerPlugInIOOperationConvertMix,
    kAudioServerPlugInIOOperationWriteMix,
};
// The order here is the order in which a cycle runs the operations: input is read, then converted,
// then processed.
constexpr std::array<UInt32, 3> kInputStages = {kAudioServerPlugInIOOperationReadInput,
                                                 kAudioServerPlugInIOOperationConvertInput,
                                                 kAudioServerPlugInIOOperationProcessInput};
// Also in running order, ending with the write of the finished mix. An operation added here must
// be in `kStages` too, or `willDo` answers false and it is never run.
constexpr std::array<UInt32, 5> kOutputStages = {
    kAudioServerPlugInIOOperationProcessOutput, kAudioServerPlugInIOOperationMixOutput,
    kAudioServerPlugInIOOperationProcessMix, kAudioServerPlugInIOOperationConvertMix,
    kAudioServerPlugInIOOperationWriteMix};

AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// Succeeds only if the driver wrote exactly `sizeof(T)` bytes, so an answer of another size counts
// as no answer. Callers put a default in `out` beforehand for properties the driver does not
// answer.
template <class T>
bool read(AudioServerPlugInDriverRef d, AudioObjectID obj, const AudioObjectPropertyAddress& a, T& out)
{
    UInt32 size = 0;
    return (*d)->GetPropertyData(d, obj, 0, &a, 0, nullptr, sizeof(T), &size, &out) == kAudioHardwareNoError
        && size == sizeof(T);
}

QString readString(AudioServerPlugInDriverRef d, AudioObjectID obj, AudioObjectPropertySelector selector)
{
    CFStringRef s = nullptr;
    if (!read(d, obj, address(selector), s) || !s)
        return {};
    // The caller owns a string that a property read returns, so it is adopted here and released
    // once the text has been copied.
    CFRef<CFStringRef> owned = CFRef<CFStringRef>::adopt(s);
    return cfqt::toQString(owned.get());
}

} // namespace

std::vector<AudioObjectID> PlugInDevice::readIDs(AudioServerPlugInDriverRef d, AudioObjectID obj,
                                                 const AudioObjectPropertyAddress& a)
{
    UInt32 size = 0;
    // Asking `HasProperty` first means that an object without the property yields an empty list,
    // just as a failed size query does.
    if (!(*d)->HasProperty(d, obj, 0, &a) || (*d)->GetPropertyDataSize(d, obj, 0, &a, 0, nullptr, &size) != 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    UInt32 got = 0;
    if (ids.empty()
        || (*d)->GetPropertyData(d, obj, 0, &a, 0, nullptr, size, &got, ids.data()) != kAudioHardwareNoError)
        return {};
    // The driver may return fewer IDs than it announced. With 12 bytes announced and 8 written,
    // the list shrinks from three IDs to two, leaving no zero entries at the end.
    ids.resize(got / sizeof(AudioObjectID));
    return ids;
}

PlugInDevice::PlugInDevice(AudioObjectID id, AudioServerPlugInDriverRef driver, AudioObjectID driverID, UInt32 clientID)
    : ServerDevice(id, Kind::PlugIn), driver_(driver), driverID_(driverID), clientID_(clientID)
{
}

void PlugInDevice::refresh(const IDMap& mapID)
{
    // The description is gathered in a local and handed over at the end in one piece.
    Description d;
    d.name = readString(driver_, driverID_, kAudioObjectPropertyName);
    d.uid = readString(driver_, driverID_, kAudioDevicePropertyDeviceUID);
    UInt32 flag = 0;
    d.hidden = read(driver_, driverID_, address(kAudioDevicePropertyIsHidden), flag) && flag != 0;
    Float64 rate = 0;
    if (read(driver_, driverID_, address(kAudioDevicePropertyNominalSampleRate), rate))
        d.sampleRate = rate;
    for (const bool input : {true, false}) {
        const AudioObjectPropertyScope scope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        const auto streams = readIDs(driver_, driverID_, address(kAudioDevicePropertyStreams, scope));
        UInt32 channels = 0;
        if (!streams.empty()) {
            // The channel count comes from the direction's first stream alone, the same one the IO
            // cycle uses. It stays 0 without a stream or a readable format.
            AudioStreamBasicDescription format{};
            if (read(driver_, streams.front(), address(kAudioStreamPropertyVirtualFormat), format))
                channels = format.mChannelsPerFrame;
        }
        // These values hold when the direction has no streams or the driver does not answer. A
        // device with outputs only is therefore not barred from being the default by its empty
        // input side.
        UInt32 canBeDefault = 1;
        UInt32 safety = 0;
        if (!streams.empty()) {
            read(driver_, driverID_, address(kAudioDevicePropertyDeviceCanBeDefaultDevice, scope), canBeDefault);
            read(driver_, driverID_, address(kAudioDevicePropertySafetyOffset, scope), safety);
        }
        // One refusal is enough: if input answers 1 and output answers 0, the result is false, and
        // a later direction cannot turn it back to true.
        d.canBeDefault = d.canBeDefault && canBeDefault != 0;
        std::vector<AudioObjectID> mapped;
        for (AudioObjectID s : streams)
            mapped.push_back(mapID(s));
        if (input) {
            // The cycle passes this ID to the driver, so it stays the driver's own, unlike the
            // mapped IDs in the description. 0 means no stream, and `ioCycle` then leaves the
            // direction out.
            inputStream_ = streams.empty() ? 0 : streams.front();
            d.inputStreams = mapped;
            d.inputChannels = channels;
            d.inputSafetyOffset = safety;
        } else {
            outputStream_ = streams.empty() ? 0 : streams.front();
            d.outputStreams = mapped;
            d.outputChannels = channels;
            d.outputSafetyOffset = safety;
        }
    }
    setDescription(std::move(d));
}

void PlugInDevice::askStages()
{
    // The mask is collected in a local, so `stages_` goes from the old set to the new one without
    // passing through a partial one.
    UInt32 stages = 0;
    for (std::size_t i = 0; i < kStages.size(); ++i) {
        Boolean willDo = false;
        Boolean inPlace = true;
        // An operation counts only if the call succeeded and the driver said yes; an error is
        // taken as a no.
        if ((*driver_)->WillDoIOOperation(driver_, driverID_, clientID_, kStages[i], &willDo, &inPlace)
                == kAudioHardwareNoError
            && willDo)
            stages |= 1u << i;
    }
    stages_ = stages;
}

bool PlugInDevice::willDo(UInt32 operation) const
{
    for (std::size_t i = 0; i < kStages.size(); ++i)
        if (kStages[i] == operation)
            return (stages_ >> i) & 1u;
    // An operation that is not in `kStages` was never asked about and is reported as not done.
    return false;
}

OSStatus PlugInDevice::startIO()
{
    const OSStatus st = (*driver_)->StartIO(driver_, driverID_, clientID_);
    if (st != kAudioHardwareNoError)
        return st;
    // The driver hears of every start, but only the step from 0 to 1 asks for the operations. Two
    // starts followed by two stops take the count through 1, 2, 1 and 0, and the device counts as
    // running until the last stop.
    if (starts_.fetch_add(1) == 0)
        askStages();
    return st;
}

OSStatus PlugInDevice::stopIO()
{
    // A stop without a matching start is refused before it reaches the driver, which also keeps
    // the count from going below zero.
    if (starts_.load() == 0)
        return kAudioHardwareNotRunningError;
    const OSStatus st = (*driver_)->StopIO(driver_, driverID_, clientID_);
    // If the driver refuses to stop, the count stays as it was and the device still reports itself
    // running.
    if (st == kAudioHardwareNoError)
        starts_.fetch_sub(1);
    return st;
}

bool PlugInDevice::zeroTimeStamp(Float64& sampleTime, UInt64& hostTime)
{
    UInt64 seed = 0;
    return (*driver_)->GetZeroTimeStamp(driver_, driverID_, clientID_, &sampleTime, &hostTime, &seed)
        == kAudioHardwareNoError;
}

void PlugInDevice::runStage(UInt32 operation, AudioObjectID stream, UInt32 frames,
                            const AudioServerPlugInIOCycleInfo& info, Float32* buffer)
{
    // A declined operation is left out altogether, without even its begin and end calls. For the
    // others the three calls carry the same operation, frame count and cycle info, with the work
    // done in place in `buffer`.
    if (!willDo(operation))
        return;
    (*driver_)->BeginIOOperation(driver_, driverID_, clientID_, operation, frames, &info);
    (*driver_)->DoIOOperation(driver_, driverID_, stream, clientID_, operation, frames, &info, buffer, nullptr);
    (*driver_)->EndIOOperation(driver_, driverID_, clientID_, operation, frames, &info);
}

void PlugInDevice::ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                           const HeardOutput*)
{
    AudioServerPlugInIOCycleInfo info{};
    // Takes the old value and advances it in one atomic step, so overlapping cycles get different
    // numbers; the first one is 0.
    info.mIOCycleCounter = cycleCounter_++;
    info.mNominalIOBufferFrameSize = frames;
    // The three stamps differ in sample time only and share the cycle's host time. The flags
    // declare just these two fields valid.
    const auto stamp = [&](AudioTimeStamp& ts, Float64 sampleTime) {
        ts.mSampleTime = sampleTime;
        ts.mHostTime = times.hostTime;
        ts.mRateScalar = 1;
        ts.mFlags = kAudioTimeStampSampleHostTimeValid;
    };
    stamp(info.mCurrentTime, times.current);
    stamp(info.mInputTime, times.input);
    stamp(info.mOutputTime, times.output);
    info.mMainHostTicksPerFrame = times.ticksPerFrame;
    info.mDeviceHostTicksPerFrame = times.ticksPerFrame;

    // The operation for the whole cycle has no `DoIOOperation`; its begin and end calls enclose
    // all the stages. The answer is kept in a local so that the end call is made exactly when the
    // begin call was.
    const bool cycle = willDo(kAudioServerPlugInIOOperationCycle);
    if (cycle)
        (*driver_)->BeginIOOperation(driver_, driverID_, clientID_, kAudioServerPlugInIOOperationCycle, frames, &info);
    // A direction runs only with both a buffer and a stream, so a null `input` gives a cycle with
    // output alone.
    if (input && inputStream_)
        for (UInt32 op : kInputStages)
            runStage(op, inputStream_, frames, info, input);
    if (output && outputStream_)
        for (UInt32 op : kOutputStages)
            runStage(op, outputStream_, frames, info, output);
    if (cycle)
        (*driver_)->EndIOOperation(driver_, driverID_, clientID_, kAudioServerPlugInIOOperationCycle, frames, &info);
}

} // namespace qm
