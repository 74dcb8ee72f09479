/*
 * Plays one interleaved mix through several sub-devices, and parses the dictionary that describes
 * such a group. setSubDevices lays out channels and buffers, the first of the counted startIO
 * calls starts the devices, and ioCycle copies each device's channels out of the mix and hands
 * them on with times that suit its clock. The public instance methods lock mutex_, while the
 * private helpers expect it to be held already.
 */
#include "platform/audioserver/AggregateDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

namespace {
bool isType(CFTypeRef cf, CFTypeID type)
{
    return cf && CFGetTypeID(cf) == type;
}

// A number or boolean read as a flag; absent is false.
bool flag(CFTypeRef cf)
{
    if (isType(cf, CFBooleanGetTypeID()))
        return CFBooleanGetValue(static_cast<CFBooleanRef>(cf));
    if (isType(cf, CFNumberGetTypeID())) {
        // Read as floating point, so that a fraction such as 0.5 counts as true instead of being
        // cut to 0.
        Float64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(cf), kCFNumberFloat64Type, &v);
        return v != 0;
    }
    return false;
}

bool isFlag(CFTypeRef cf)
{
    return !cf || isType(cf, CFBooleanGetTypeID()) || isType(cf, CFNumberGetTypeID());
}
} // namespace

bool AggregateDevice::parse(CFDictionaryRef dict, Composition& out, QString* why)
{
    auto fail = [&](const char* reason) {
        if (why)
            *why = QString::fromUtf8(reason);
        return false;
    };
    if (!isType(dict, CFDictionaryGetTypeID()))
        return fail("not a dictionary");
    // Everything is gathered in a local value and moved to out at the end, so a failed parse
    // leaves out as it was.
    Composition c;
    const CFTypeRef uid = cfqt::value(dict, "uid");
    if (!cfqt::isString(uid) || cfqt::toQString(uid).isEmpty())
        return fail("no uid");
    c.uid = cfqt::toQString(uid);
    const CFTypeRef name = cfqt::value(dict, "name");
    if (name && !cfqt::isString(name))
        return fail("name is not a text");
    c.name = name ? cfqt::toQString(name) : c.uid;
    const CFTypeRef master = cfqt::value(dict, "master");
    if (master && !cfqt::isString(master))
        return fail("master is not a text");
    c.master = cfqt::toQString(master);
    const CFTypeRef stacked = cfqt::value(dict, "stacked");
    // "private" is only checked for its type: Composition has no field for it, and it lives on in
    // the copied dictionary.
    if (!isFlag(stacked) || !isFlag(cfqt::value(dict, "private")))
        return fail("stacked or private is not a number");
    c.stacked = flag(stacked);
    const CFTypeRef subs = cfqt::value(dict, "subdevices");
    if (subs) {
        if (!isType(subs, CFArrayGetTypeID()))
            return fail("subdevices is not an array");
        auto array = static_cast<CFArrayRef>(subs);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            auto sub = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, i));
            if (!isType(sub, CFDictionaryGetTypeID()))
                return fail("a sub-device is not a dictionary");
            const CFTypeRef subUID = cfqt::value(sub, "uid");
            const CFTypeRef drift = cfqt::value(sub, "drift");
            if (!cfqt::isString(subUID) || !isFlag(drift))
                return fail("a sub-device has no text uid");
            c.subDevices.push_back({cfqt::toQString(subUID), flag(drift)});
        }
    }
    // Kept as a copy of its own, so that later changes to the caller's objects do not reach it.
    c.dictionary = CFRef<CFDictionaryRef>::adopt(static_cast<CFDictionaryRef>(cfqt::deepCopy(dict)));
    out = std::move(c);
    return true;
}

// Starts without sub-devices: until setSubDevices is called there are no output channels, and a
// running aggregate takes its time from clock_.
AggregateDevice::AggregateDevice(AudioObjectID id, Composition composition, HostClock clock, UInt32 maxFrames)
    : ServerDevice(id, Kind::Aggregate), clock_(std::move(clock)), maxFrames_(maxFrames),
      composition_(std::move(composition))
{
}

AggregateDevice::Composition AggregateDevice::composition() const
{
    std::lock_guard lock(mutex_);
    return composition_;
}

void AggregateDevice::setComposition(Composition composition)
{
    std::lock_guard lock(mutex_);
    composition_ = std::move(composition);
}

void AggregateDevice::setSubDevices(std::vector<std::shared_ptr<ServerDevice>> subDevices,
                                    std::shared_ptr<ServerDevice> master)
{
    std::lock_guard lock(mutex_);
    const bool running = starts_ > 0;
    // The old devices are stopped before subs_ is cleared, because the flags that tell which of
    // them were started live there.
    if (running)
        stopSubDevices();
    subs_.clear();
    UInt32 offset = 0;
    for (auto& d : subDevices) {
        Running r;
        r.channels = d->description().outputChannels;
        // Stacked devices all read from channel 0; otherwise each begins where the one before it
        // ended, so three stereo devices get 0, 2 and 4. The value is fixed here, so a change of
        // stacked reroutes the channels only when the sub-devices are set again.
        r.firstChannel = composition_.stacked ? 0 : offset;
        r.outputOffset = d->description().outputSafetyOffset;
        offset += r.channels;
        // Room for the longest cycle is taken now, so ioCycle need not resize it: 480 frames of 2
        // channels make 960 samples.
        r.buffer.assign(static_cast<std::size_t>(maxFrames_) * std::max<UInt32>(r.channels, 1), 0.0f);
        r.device = std::move(d);
        subs_.push_back(std::move(r));
    }
    master_ = std::move(master);
    if (running)
        startSubDevices();
}

std::vector<std::shared_ptr<ServerDevice>> AggregateDevice::subDevices() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ServerDevice>> out;
    for (const auto& r : subs_)
        out.push_back(r.device);
    return out;
}

UInt32 AggregateDevice::outputChannels() const
{
    std::lock_guard lock(mutex_);
    UInt32 channels = 0;
    // Sub-devices of 2 and 6 channels give 6 when stacked and 8 side by side.
    for (const auto& r : subs_)
        channels = composition_.stacked ? std::max(channels, r.channels) : channels + r.channels;
    return channels;
}

// The caller must hold mutex_ and keep it while using the raw pointer, since setSubDevices may
// replace both master_ and subs_.
ServerDevice* AggregateDevice::clockDevice() const
{
    if (master_)
        return master_.get();
    return subs_.empty() ? nullptr : subs_.front().device.get();
}

void AggregateDevice::startSubDevices()
{
    for (auto& r : subs_) {
        // A device that fails to start does not fail the aggregate: startIO still reports success,
        // and ioCycle and stopSubDevices skip the device.
        r.started = r.device->startIO() == kAudioHardwareNoError;
        Float64 sample = 0;
        UInt64 host = 0;
        if (r.started && r.device->zeroTimeStamp(sample, host))
            r.clock.start(sample, host, clock_.ticksPerFrame(r.device->description().sampleRate), clock_.now());
    }
}

void AggregateDevice::stopSubDevices()
{
    for (auto& r : subs_) {
        if (r.started)
            r.device->stopIO();
        r.started = false;
    }
}

OSStatus AggregateDevice::startIO()
{
    std::lock_guard lock(mutex_);
    // Starts are counted, so two startIO calls need two stopIO calls before the sub-devices stop.
    // anchor_ is the origin of the aggregate's own timeline, used when it has no sub-device.
    if (starts_++ == 0) {
        anchor_ = clock_.now();
        startSubDevices();
    }
    return kAudioHardwareNoError;
}

OSStatus AggregateDevice::stopIO()
{
    std::lock_guard lock(mutex_);
    if (starts_ == 0)
        return kAudioHardwareNotRunningError;
    if (--starts_ == 0)
        stopSubDevices();
    return kAudioHardwareNoError;
}

bool AggregateDevice::isRunning() const
{
    std::lock_guard lock(mutex_);
    return starts_ > 0;
}

bool AggregateDevice::zeroTimeStamp(Float64& sampleTime, UInt64& hostTime)
{
    std::lock_guard lock(mutex_);
    if (starts_ == 0)
        return false;
    if (ServerDevice* master = clockDevice())
        return master->zeroTimeStamp(sampleTime, hostTime);
    // No sub-device at all: a clock of its own at the nominal rate keeps the clients going.
    clock_.zeroTimeStamp(anchor_, description().sampleRate, 16384, sampleTime, hostTime);
    return true;
}

void AggregateDevice::ioCycle(const CycleTimes& times, UInt32 frames, Float32*, Float32* output,
                              const HeardOutput* heard)
{
    std::lock_guard lock(mutex_);
    if (!output)
        return;
    // Counted again here because outputChannels() would lock mutex_ a second time, which
    // std::mutex does not allow.
    const UInt32 aggregateChannels = [&] {
        UInt32 c = 0;
        for (const auto& r : subs_)
            c = composition_.stacked ? std::max(c, r.channels) : c + r.channels;
        return c;
    }();
    ServerDevice* clockDev = clockDevice();
    // The sub-device buffers were sized for maxFrames_; a longer cycle would write past their end.
    frames = std::min(frames, maxFrames_);
    for (auto& r : subs_) {
        if (!r.started || r.channels == 0)
            continue;
        // What is already heard on this sub-device is not played to it again.
        const Float32* extra = heard && heard->samples && heard->device != r.device->id() ? heard->samples : nullptr;
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < r.channels; ++c) {
                // With two stereo devices side by side, frame 3, channel 1 of the second gives
                // from = 2 + 1 = 3, so output[3 * 4 + 3] = output[15] goes to buffer[3 * 2 + 1] =
                // buffer[7].
                const UInt32 from = r.firstChannel + c;
                Float32 v = 0.0f;
                if (from < aggregateChannels) {
                    v = output[f * aggregateChannels + from];
                    if (extra)
                        v += extra[f * aggregateChannels + from];
                }
                r.buffer[f * r.channels + c] = v;
            }
        CycleTimes subTimes = times;
        // The clock device shares the aggregate's timeline and takes the times unchanged. Any
        // other device first feeds its latest zero timestamp to its CycleClock, which then works
        // out the device's own times from the same host time.
        if (r.device.get() != clockDev) {
            Float64 sample = 0;
            UInt64 host = 0;
            if (r.device->zeroTimeStamp(sample, host))
                r.clock.update(sample, host);
            subTimes = r.clock.advance(times.hostTime, frames, 0, r.outputOffset);
        }
        // The heard samples are already mixed into the buffer, so none are passed on; handing them
        // over again could add them twice.
        r.device->ioCycle(subTimes, frames, nullptr, r.buffer.data(), nullptr);
    }
}

} // namespace qm
