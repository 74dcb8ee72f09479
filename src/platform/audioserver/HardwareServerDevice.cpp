/*
 * Puts a hardware device behind the server's device interface, turning counted starts into one
 * real start and stop, and the host clock into time stamps. The first start sets the anchor that
 * zeroTimeStamp counts from, so there are stamps only while IO runs. Cycles go straight to the
 * device, for the directions in which it has channels.
 */
#include "platform/audioserver/HardwareServerDevice.h"

namespace qm {

HardwareServerDevice::HardwareServerDevice(AudioObjectID id, std::shared_ptr<HardwareDevice> device, HostClock clock)
    : ServerDevice(id, Kind::Hardware), device_(std::move(device)), clock_(std::move(clock))
{
}

OSStatus HardwareServerDevice::startIO()
{
    std::lock_guard lock(mutex_);
    if (starts_++ == 0) {
        // Only the first start sets the anchor, so later clients join the running timeline instead
        // of restarting it.
        anchor_ = clock_.now();
        device_->start();
    }
    return kAudioHardwareNoError;
}

OSStatus HardwareServerDevice::stopIO()
{
    std::lock_guard lock(mutex_);
    if (starts_ == 0)
        return kAudioHardwareNotRunningError;
    if (--starts_ == 0)
        device_->stop();
    return kAudioHardwareNoError;
}

bool HardwareServerDevice::isRunning() const
{
    std::lock_guard lock(mutex_);
    return starts_ > 0;
}

bool HardwareServerDevice::zeroTimeStamp(Float64& sampleTime, UInt64& hostTime)
{
    UInt64 anchor = 0;
    {
        std::lock_guard lock(mutex_);
        if (starts_ == 0)
            return false;
        anchor = anchor_;
    }
    // Computed from the copied anchor, outside the lock: 40000 frames after the anchor the stamp
    // is sample 32768, two whole periods.
    clock_.zeroTimeStamp(anchor, device_->info().sampleRate, kZeroTimeStampPeriod, sampleTime, hostTime);
    return true;
}

bool HardwareServerDevice::inputPending(UInt32 frames) const
{
    return device_->info().inputChannels && device_->inputPending(frames);
}

void HardwareServerDevice::ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                                   const HeardOutput*)
{
    if (input && device_->info().inputChannels)
        device_->readLate(times.input, frames, times.late, input);
    if (output && device_->info().outputChannels)
        device_->write(times.output, frames, output);
}

} // namespace qm
