#pragma once

#include "platform/audioserver/ServerDevice.h"

#include <atomic>
#include <functional>

namespace qm {

// A device published by a loaded plug-in. Everything goes to the driver under the device's own
// object ID; the server knows it by a server ID of its own.
class PlugInDevice final : public ServerDevice {
public:
    // `mapID` turns the driver's object IDs into server IDs.
    using IDMap = std::function<AudioObjectID(AudioObjectID driverID)>;

    PlugInDevice(AudioObjectID id, AudioServerPlugInDriverRef driver, AudioObjectID driverID, UInt32 clientID);

    AudioServerPlugInDriverRef driver() const { return driver_; }
    AudioObjectID driverID() const { return driverID_; }

    // Reads what the server keeps of the device from the driver, and the streams the IO cycle uses.
    // Called while the device's IO is stopped or suspended.
    void refresh(const IDMap& mapID);

    OSStatus startIO() override;
    OSStatus stopIO() override;
    bool isRunning() const override { return starts_.load() > 0; }
    bool zeroTimeStamp(Float64& sampleTime, UInt64& hostTime) override;
    void ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                 const HeardOutput* heard) override;

    // A list of object IDs the driver answers for `address` (empty when it answers none).
    static std::vector<AudioObjectID> readIDs(AudioServerPlugInDriverRef driver, AudioObjectID objectID,
                                              const AudioObjectPropertyAddress& address);

    // The operations the driver said it does, asked at each start.
    bool willDo(UInt32 operation) const;

private:
    void askStages();
    void runStage(UInt32 operation, AudioObjectID stream, UInt32 frames, const AudioServerPlugInIOCycleInfo& info,
                  Float32* buffer);

    AudioServerPlugInDriverRef driver_;
    AudioObjectID driverID_;
    UInt32 clientID_;
    std::atomic<int> starts_{0};
    AudioObjectID inputStream_ = 0;  // driver IDs of the streams the cycle moves
    AudioObjectID outputStream_ = 0;
    UInt32 stages_ = 0;              // bit i: operation kStages[i] will be done
    std::atomic<UInt64> cycleCounter_{0}; // a device may cycle for itself and for an aggregate at once
};

} // namespace qm
