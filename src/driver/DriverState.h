#pragma once
// The driver's object model and its process-wide state. Each loaded module has its own copy: the
// modules are built with hidden visibility and loaded privately, so the two builds share nothing.

#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/corefoundation/CFString.h"

#include <atomic>
#include <pthread.h>

namespace voidwell {

enum : AudioObjectID {
    kPlugInObjectID = 1,
    kBoxObjectID = 2,
    kDeviceObjectID = 3,
    kInputStreamObjectID = 4,
    kInputVolumeObjectID = 5,
    kInputMuteObjectID = 6,
    kOutputStreamObjectID = 7,
    kOutputVolumeObjectID = 8,
    kOutputMuteObjectID = 9,
    kPitchAdjustObjectID = 10,
    kClockSourceObjectID = 11,
    kDevice2ObjectID = 12,
};
inline constexpr AudioObjectID kLastObjectID = kDevice2ObjectID;

inline constexpr UInt32 kChannelCount = 2;
inline constexpr UInt32 kZeroTimeStampPeriod = 16384;
inline constexpr UInt32 kRingFrames = 65536;
inline constexpr UInt32 kRingSamples = kRingFrames * kChannelCount;

// One row of a device's owned objects.
struct ObjectListRow {
    AudioObjectID objectID;
    UInt32 kind; // 0 stream, 1 control
    AudioObjectPropertyScope scope;
};
inline constexpr UInt32 kKindStream = 0;
inline constexpr UInt32 kKindControl = 1;

inline constexpr ObjectListRow kDevice_ObjectList[] = {
    {kInputStreamObjectID, kKindStream, kAudioObjectPropertyScopeInput},
    {kInputVolumeObjectID, kKindControl, kAudioObjectPropertyScopeInput},
    {kInputMuteObjectID, kKindControl, kAudioObjectPropertyScopeInput},
    {kOutputStreamObjectID, kKindStream, kAudioObjectPropertyScopeOutput},
    {kOutputVolumeObjectID, kKindControl, kAudioObjectPropertyScopeOutput},
    {kOutputMuteObjectID, kKindControl, kAudioObjectPropertyScopeOutput},
    {kPitchAdjustObjectID, kKindControl, kAudioObjectPropertyScopeOutput},
    {kClockSourceObjectID, kKindControl, kAudioObjectPropertyScopeGlobal},
};
// The hidden device owns the same streams and level controls, but no pitch or clock control.
inline constexpr UInt32 kDevice2_ObjectListCount = 6;

inline constexpr Float64 kDevice_SampleRates[] = {8000,   16000,  24000,  44100,  48000,  88200, 96000,
                                                  176400, 192000, 352800, 384000, 705600, 768000};
inline constexpr UInt32 kSampleRateCount = sizeof(kDevice_SampleRates) / sizeof(kDevice_SampleRates[0]);
bool is_valid_sample_rate(Float64 rate);

// -64 dB as a linear amplitude: the bottom of the volume range.
inline constexpr Float32 kVolumeFloorAmplitude = 0.00063095725f;

// The fixed serial number of the box (the same in both builds).
inline constexpr const char* kBoxSerialNumber = "6f0c2d9e-41b7-4a53-9e8d-0b5c7a13f2e4";

// ---- State (written under gPlugIn_StateMutex; values the IO path or unlocked readers see are atomic)
extern pthread_mutex_t gPlugIn_StateMutex;
extern pthread_mutex_t gDevice_IOMutex;

extern UInt32 gPlugIn_RefCount;
extern std::atomic<AudioServerPlugInHostRef> gPlugIn_Host;
extern std::atomic<bool> gBox_Acquired;
extern CFStringRef gBox_Name;
extern Float64 gDevice_SampleRate;
extern Float64 gDevice_RequestedSampleRate;
extern bool gStream_Input_IsActive;
extern bool gStream_Output_IsActive;
extern std::atomic<Float32> gVolume_Master_Value;
extern std::atomic<bool> gMute_Master_Value;
extern Float32 gPitch_Adjust;
extern bool gPitch_Adjust_Enabled;
extern std::atomic<UInt32> gClockSource_Value;
extern UInt64 gDevice_IOIsRunning;
extern UInt64 gDevice2_IOIsRunning;
extern std::atomic<Float64> gDevice_HostTicksPerFrame;
extern std::atomic<Float64> gDevice_AdjustedTicksPerFrame;

// Holds a pthread mutex for a scope.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexLock() { pthread_mutex_unlock(&m_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t& m_;
};

// Host clock ticks per frame at `rate` from the host time base, in floating point (a time base such
// as 125/3 has fewer nanoseconds than ticks' worth of integer precision). False for a time base
// with a zero term, which cannot drive a clock.
bool host_ticks_per_frame(Float64 rate, Float64& outTicks);
// The pitch-adjusted ticks per frame: pitch 0 is 1 % slower, pitch 1 is 1 % faster.
Float64 adjusted_ticks_per_frame(Float64 hostTicks, Float32 pitch);

// Announces changed properties of one object (global scope, element 0) through the host, if any.
void announce(AudioObjectID object, std::initializer_list<AudioObjectPropertySelector> selectors);
// Asks the host, from the global queue, for a configuration change of device 3.
void request_configuration_change(UInt64 action);

// New strings from the build's formats.
CFStringRef format_with_channels(const char* format);

} // namespace voidwell
