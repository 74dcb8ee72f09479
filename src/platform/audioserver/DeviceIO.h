#pragma once

#include "platform/audioserver/HostClock.h"
#include "platform/audioserver/IOScheduler.h"
#include "platform/audioserver/ServerDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

// What a client gets in each IO cycle: interleaved Float32 frames with the device's channel count,
// the sample rate, and the sample time of the first frame.
struct IOBuffer {
    Float32* data = nullptr;
    UInt32 frames = 0;
    UInt32 channels = 0;
    Float64 sampleRate = 0;
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    // How far behind the device's clock the cycle runs, in frames (it catches up after a stall).
    Float64 late = 0;
};
// An input client reads the buffer; an output client adds its audio into the buffer (which holds
// the mix of the clients before it).
using IOProc = std::function<void(const IOBuffer& buffer)>;
// An output client whose audio comes from elsewhere may say that the next `frames` frames of it
// are late (not gone): the cycle then waits for them.
using IOPending = std::function<bool(UInt32 frames)>;

// One running device: its clients, its cycle clock and one IO cycle: the output clients mix into
// the output buffer, the device reads its input and writes the mix, and the input clients get the
// input. Client changes wait for a running cycle to end, so after `removeClient` returns the
// client's callback is no longer running and is never called again.
class DeviceIO final : public IOScheduler::Participant {
public:
    DeviceIO(std::shared_ptr<ServerDevice> device, HostClock clock, UInt32 bufferFrames);
    ~DeviceIO() override;

    ServerDevice& device() const { return *device_; }
    const std::shared_ptr<ServerDevice>& devicePtr() const { return device_; }

    // Starts and stops the device's IO (the cycles themselves come from the scheduler).
    OSStatus start();
    void stop();
    // After a configuration change (while suspended): take the device's rate and clock afresh.
    void restartClock();

    // `heardOn`: an output client whose audio is already heard on that device (0: none); its
    // audio reaches every device of the cycle but that one.
    void addClient(UInt32 clientID, bool input, IOProc proc, AudioObjectID heardOn = 0, IOPending pending = {});
    bool removeClient(UInt32 clientID);
    bool hasClients() const;
    UInt64 cycles() const;

    std::uint64_t nextCycleHostTime() override;
    std::uint64_t earliestCycleHostTime() override;
    void runCycle() override;
    bool waitingForInput() override;

private:
    struct Client {
        UInt32 id;
        bool input;
        IOProc proc;
        AudioObjectID heardOn;
        IOPending pending;
    };
    void startClock();
    // After a stall longer than the cycles catch up on: the input clients get silence as long as
    // what was skipped, so that what they record keeps its timeline.
    void fillSkipped(const CycleTimes& times);

    std::shared_ptr<ServerDevice> device_;
    HostClock clock_;
    UInt32 frames_;
    mutable std::mutex mutex_; // held through a cycle
    std::vector<Client> clients_;
    CycleClock cycleClock_;
    ServerDevice::Description description_;
    std::vector<Float32> input_;
    std::vector<Float32> mix_;
    std::vector<Float32> heard_; // the mix of the clients already heard on a device
    std::vector<Float32> scratch_;
    bool started_ = false;
    UInt64 cycles_ = 0;
};

} // namespace qm
