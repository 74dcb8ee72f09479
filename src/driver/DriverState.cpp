/*
 * Holds the state of one loaded driver module, with the helpers that work out its clock and speak
 * to its host. The clock takes two steps: host ticks per frame from the sample rate, then a pitch
 * shift on top. Notices and configuration requests both load the host pointer atomically and do
 * nothing while it is null.
 */
#include "driver/DriverState.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/coreaudio/HostTime.h"

#include <cmath>
#include <vector>

namespace voidwell {

pthread_mutex_t gPlugIn_StateMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gDevice_IOMutex = PTHREAD_MUTEX_INITIALIZER;

UInt32 gPlugIn_RefCount = 0;
std::atomic<AudioServerPlugInHostRef> gPlugIn_Host{nullptr};
std::atomic<bool> gBox_Acquired{true};
CFStringRef gBox_Name = nullptr;
Float64 gDevice_SampleRate = 48000;
Float64 gDevice_RequestedSampleRate = 0;
bool gStream_Input_IsActive = true;
bool gStream_Output_IsActive = true;
std::atomic<Float32> gVolume_Master_Value{1.0f};
std::atomic<bool> gMute_Master_Value{false};
Float32 gPitch_Adjust = 0.5f;
bool gPitch_Adjust_Enabled = false;
std::atomic<UInt32> gClockSource_Value{0};
UInt64 gDevice_IOIsRunning = 0;
UInt64 gDevice2_IOIsRunning = 0;
std::atomic<Float64> gDevice_HostTicksPerFrame{0};
std::atomic<Float64> gDevice_AdjustedTicksPerFrame{0};

namespace {
// The module can be unloaded (the server closes it); let go of the name it holds then.
struct ReleaseOnUnload {
    ~ReleaseOnUnload()
    {
        if (gBox_Name)
            CFRelease(gBox_Name);
        gBox_Name = nullptr;
    }
} gReleaseOnUnload;
} // namespace

bool is_valid_sample_rate(Float64 rate)
{
    // Exact comparison suffices, since the listed rates are whole numbers that a Float64 holds
    // exactly; NaN matches none.
    for (Float64 r : kDevice_SampleRates) {
        if (r == rate)
            return true;
    }
    return false;
}

bool host_ticks_per_frame(Float64 rate, Float64& outTicks)
{
    mach_timebase_info_data_t tb{};
    mach_timebase_info(&tb);
    // `!(rate > 0)` also turns away NaN, which `rate <= 0` would let through. On failure
    // `outTicks` stays untouched.
    if (tb.numer == 0 || tb.denom == 0 || !(rate > 0))
        return false;
    // denom / numer is ticks per nanosecond: 125/3 gives 24,000,000 ticks a second, so 500 per
    // frame at 48000.
    outTicks = (static_cast<Float64>(tb.denom) / static_cast<Float64>(tb.numer) * 1000000000.0) / rate;
    return true;
}

Float64 adjusted_ticks_per_frame(Float64 hostTicks, Float32 pitch)
{
    // Linear around a neutral 0.5: 500 ticks become 505 at pitch 0 and 495 at pitch 1.
    return hostTicks / 100.0 * -2.0 * (static_cast<Float64>(pitch) - 0.5) + hostTicks;
}

void announce(AudioObjectID object, std::initializer_list<AudioObjectPropertySelector> selectors)
{
    AudioServerPlugInHostRef host = gPlugIn_Host.load(std::memory_order_acquire);
    if (!host || !host->PropertiesChanged)
        return;
    std::vector<AudioObjectPropertyAddress> addresses;
    for (AudioObjectPropertySelector s : selectors)
        addresses.push_back({s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
    host->PropertiesChanged(host, object, static_cast<UInt32>(addresses.size()), addresses.data());
}

void request_configuration_change(UInt64 action)
{
    // The host is loaded when the block runs, not when it is queued; `action` is captured by value
    // to outlive this call.
    qm::ca::dispatchAsync([action] {
        AudioServerPlugInHostRef host = gPlugIn_Host.load(std::memory_order_acquire);
        if (host && host->RequestDeviceConfigurationChange)
            host->RequestDeviceConfigurationChange(host, kDeviceObjectID, action, nullptr);
    });
}

CFStringRef format_with_channels(const char* format)
{
    // The caller owns the returned string and releases it. With two channels, "zelkorOutput %ich"
    // gives "zelkorOutput 2ch".
    CFStringRef f = CFStringCreateWithCString(nullptr, format, kCFStringEncodingUTF8);
    CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr, f, static_cast<int>(kChannelCount));
    CFRelease(f);
    return s;
}

} // namespace voidwell
