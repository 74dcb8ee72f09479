#pragma once

#include "platform/audioserver/CycleClock.h"
#include "platform/coreaudio/AudioServerPlugIn.h"

#include <QString>
#include <mutex>
#include <vector>

namespace qm {

// Output that is already heard on one device: the desktop's own playback, which the desktop's
// output device plays already and must not play a second time. Interleaved, with the channels of
// the output it goes with.
struct HeardOutput {
    AudioObjectID device = 0;
    const Float32* samples = nullptr;
};

// A device as the server sees it, whatever is behind it (a plug-in's device, a hardware or
// synthetic device, an aggregate of other devices): what the server keeps of it for the
// application side, and the IO entry points a running device's cycle uses.
class ServerDevice {
public:
    enum class Kind { PlugIn, Hardware, Aggregate };

    struct Description {
        QString name;
        QString uid;
        bool hidden = false;
        bool canBeDefault = true;
        Float64 sampleRate = 48000;
        // The server IDs of the device's streams, and the channels of the first one each way
        // (the one the IO cycle moves).
        std::vector<AudioObjectID> inputStreams;
        std::vector<AudioObjectID> outputStreams;
        UInt32 inputChannels = 0;
        UInt32 outputChannels = 0;
        UInt32 inputSafetyOffset = 0;
        UInt32 outputSafetyOffset = 0;
    };

    ServerDevice(AudioObjectID id, Kind kind) : id_(id), kind_(kind) {}
    virtual ~ServerDevice() = default;
    ServerDevice(const ServerDevice&) = delete;
    ServerDevice& operator=(const ServerDevice&) = delete;

    AudioObjectID id() const { return id_; }
    Kind kind() const { return kind_; }

    Description description() const
    {
        std::lock_guard lock(mutex_);
        return description_;
    }
    void setDescription(Description d)
    {
        std::lock_guard lock(mutex_);
        description_ = std::move(d);
    }

    // IO: counted starts and stops, the device's clock, and one cycle. `input` receives
    // `frames` frames of the first input stream, `output` holds the frames for the first output
    // stream; either is NULL when the cycle has nothing to move that way. `heard` (NULL when
    // none) is more output for every device but the one it is already heard on; a device that
    // plays to other devices (an aggregate) gives it to each of them but that one, and the
    // server has added it into `output` already for any other device.
    virtual OSStatus startIO() = 0;
    virtual OSStatus stopIO() = 0;
    virtual bool isRunning() const = 0;
    virtual bool zeroTimeStamp(Float64& sampleTime, UInt64& hostTime) = 0;
    virtual void ioCycle(const CycleTimes& times, UInt32 frames, Float32* input, Float32* output,
                         const HeardOutput* heard) = 0;
    // True while the input of the next `frames` frames is late (it will come: the cycle should
    // wait for it rather than read silence). Devices whose input is always there say false.
    virtual bool inputPending(UInt32 frames) const
    {
        (void)frames;
        return false;
    }

private:
    AudioObjectID id_;
    Kind kind_;
    mutable std::mutex mutex_;
    Description description_;
};

} // namespace qm
