#pragma once

#include "platform/audioserver/CFRef.h"
#include "platform/audioserver/HostClock.h"
#include "platform/audioserver/ServerDevice.h"

#include <memory>

namespace qm {

// An aggregate device made by an application from a description dictionary ("name", "uid",
// "subdevices" (dictionaries with "uid" and "drift"), "master", "stacked", "private", "clock").
// It plays: what its clients mix goes to every sub-device that exists, the same channels to each
// when it is stacked (a multi-output device) or side by side otherwise. Its clock is the master
// sub-device's; the other sub-devices follow their own clocks, matched by host time. It has no
// input of its own.
class AggregateDevice final : public ServerDevice {
public:
    struct SubDevice {
        QString uid;
        bool drift = false;
    };
    struct Composition {
        QString name;
        QString uid;
        QString master;
        bool stacked = false;
        std::vector<SubDevice> subDevices;
        CFRef<CFDictionaryRef> dictionary; // what the composition property reads back
    };

    // False (with the reason) when `dict` is not a dictionary with a text "uid", or an entry has
    // the wrong type.
    static bool parse(CFDictionaryRef dict, Composition& out, QString* why = nullptr);

    AggregateDevice(AudioObjectID id, Composition composition, HostClock clock, UInt32 maxFrames);

    Composition composition() const;
    // Only while the aggregate's IO is stopped or suspended.
    void setComposition(Composition composition);

    // The sub-devices that exist, in composition order, and the master among them (NULL when the
    // master is missing: the first one then clocks the aggregate). Only while IO is stopped or
    // suspended; started sub-devices are stopped and the new ones started when IO runs.
    void setSubDevices(std::vector<std::shared_ptr<ServerDevice>> subDevices, std::shared_ptr<ServerDevice> master);
    std::vector<std::shared_ptr<ServerDevice>> subDevices() const;
    // The output channel count the composition gives.
    UInt32 outputChannels() const;

    OSStatus startIO() override;
    OSStatus stopIO() override;
    bool isRunning() const override;
    bool zeroTimeStamp(Float64& sampleTime, UInt64& hostTime) override;
    void ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                 const HeardOutput* heard) override;

private:
    struct Running {
        std::shared_ptr<ServerDevice> device;
        CycleClock clock;
        std::vector<Float32> buffer;
        UInt32 channels = 0;
        UInt32 firstChannel = 0;
        UInt32 outputOffset = 0;
        bool started = false;
    };
    void startSubDevices();
    void stopSubDevices();
    ServerDevice* clockDevice() const;

    HostClock clock_;
    UInt32 maxFrames_;
    mutable std::mutex mutex_;
    Composition composition_;
    std::shared_ptr<ServerDevice> master_;
    std::vector<Running> subs_;
    int starts_ = 0;
    UInt64 anchor_ = 0;
};

} // namespace qm
