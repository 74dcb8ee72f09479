#pragma once

#include "platform/audioserver/HardwareDevice.h"

namespace qm {

// A device with no hardware behind it: its input is silence and its output goes nowhere.
class SilentDevice final : public HardwareDevice {
public:
    using HardwareDevice::HardwareDevice;
    void read(Float64, UInt32 frames, Float32* out) override;
    void write(Float64, UInt32, const Float32*) override {}
};

} // namespace qm
