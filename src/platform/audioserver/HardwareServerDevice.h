#pragma once

#include "platform/audioserver/HardwareDevice.h"
#include "platform/audioserver/HostClock.h"
#include "platform/audioserver/ServerDevice.h"

#include <memory>

namespace qm {

// A hardware or synthetic device in the server. Its clock runs from the host clock at its nominal
// rate, published in zero time stamps every 16384 frames from the moment its IO started.
class HardwareServerDevice final : public ServerDevice {
public:
    static constexpr UInt32 kZeroTimeStampPeriod = 16384;

    HardwareServerDevice(AudioObjectID id, std::shared_ptr<HardwareDevice> device, HostClock clock);

    HardwareDevice& device() const { return *device_; }

    OSStatus startIO() override;
    OSStatus stopIO() override;
    bool isRunning() const override;
    bool zeroTimeStamp(Float64& sampleTime, UInt64& hostTime) override;
    void ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                 const HeardOutput* heard) override;
    bool inputPending(UInt32 frames) const override;

private:
    std::shared_ptr<HardwareDevice> device_;
    HostClock clock_;
    mutable std::mutex mutex_;
    int starts_ = 0;
    UInt64 anchor_ = 0;
};

} // namespace qm
