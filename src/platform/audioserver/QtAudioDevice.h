#pragma once

#include "platform/audioserver/HardwareDevice.h"

#include <QAudioDevice>
#include <deque>
#include <memory>
#include <mutex>

class QThread;
class QObject;

namespace qm {

// The machine's real default input or output, through Qt Multimedia. Qt's audio objects live on a
// thread of their own with an event loop; the IO thread only exchanges samples with them through
// a bounded queue, so a late or missing sound card gives silence instead of blocking the cycle.
class QtAudioDevice final : public HardwareDevice {
public:
    QtAudioDevice(Info info, QAudioDevice device);
    ~QtAudioDevice() override;

    // "Built-in Microphone" and "Built-in Output": backed by the default devices when the machine
    // has them (and an application object exists to run Qt's audio), silent otherwise.
    static std::shared_ptr<HardwareDevice> builtInMicrophone();
    static std::shared_ptr<HardwareDevice> builtInOutput();

    void start() override;
    void stop() override;
    void read(Float64 sampleTime, UInt32 frames, Float32* out) override;
    void write(Float64 sampleTime, UInt32 frames, const Float32* in) override;

private:
    bool isInput() const { return info().inputChannels > 0; }
    std::size_t channels() const { return isInput() ? info().inputChannels : info().outputChannels; }
    void startOnThread();
    void stopOnThread();

    QAudioDevice device_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr; // lives on thread_; owns Qt's audio objects
    std::mutex mutex_;
    std::deque<Float32> fifo_;
};

} // namespace qm
