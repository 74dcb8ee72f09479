/*
 * Runs the IO of one device in cycles of a fixed number of frames. `start` starts the device and
 * sets up the buffers and the cycle clock; each `runCycle` then advances the clock, lets the
 * output clients mix, has the device exchange audio and hands the input to the input clients.
 * `mutex_` is held through the whole cycle, client callbacks included, and is not recursive, so a
 * callback must not call back into the methods here that take it.
 */
#include "platform/audioserver/DeviceIO.h"

#include "platform/log/Log.h"

#include <algorithm>

namespace qm {

DeviceIO::DeviceIO(std::shared_ptr<ServerDevice> device, HostClock clock, UInt32 bufferFrames)
    : device_(std::move(device)), clock_(std::move(clock)), frames_(bufferFrames)
{
}

DeviceIO::~DeviceIO()
{
    stop();
}

// Called with `mutex_` held. Everything that depends on the description is rebuilt together, since
// the cycle relies on the sizes matching.
void DeviceIO::startClock()
{
    description_ = device_->description();
    // At least one channel is counted, so a side without channels still has a valid buffer. 512
    // frames of 2 channels make 1024 samples.
    input_.assign(static_cast<std::size_t>(frames_) * std::max<UInt32>(description_.inputChannels, 1), 0.0f);
    mix_.assign(static_cast<std::size_t>(frames_) * std::max<UInt32>(description_.outputChannels, 1), 0.0f);
    heard_.assign(mix_.size(), 0.0f);
    scratch_.assign(input_.size(), 0.0f);
    Float64 sample = 0;
    // Frame 0 at the present time is the starting point unless the device writes its own.
    UInt64 host = clock_.now();
    device_->zeroTimeStamp(sample, host);
    cycleClock_.start(sample, host, clock_.ticksPerFrame(description_.sampleRate), clock_.now(),
                      description_.sampleRate, frames_);
}

OSStatus DeviceIO::start()
{
    std::lock_guard lock(mutex_);
    if (started_)
        return kAudioHardwareNoError;
    const OSStatus st = device_->startIO();
    // A failed start leaves the object stopped, so it can be tried again.
    if (st != kAudioHardwareNoError)
        return st;
    started_ = true;
    startClock();
    return st;
}

void DeviceIO::stop()
{
    // Waits for a running cycle, so the device is not stopped in the middle of one; a cycle that
    // comes later sees `started_` false and returns.
    std::lock_guard lock(mutex_);
    if (!started_)
        return;
    started_ = false;
    device_->stopIO();
}

void DeviceIO::restartClock()
{
    std::lock_guard lock(mutex_);
    if (started_)
        startClock();
}

void DeviceIO::addClient(UInt32 clientID, bool input, IOProc proc, AudioObjectID heardOn, IOPending pending)
{
    std::lock_guard lock(mutex_);
    // Clients are called in the order they were added. `heardOn` has no meaning for input and is
    // cleared. IDs are not checked for duplicates, and `removeClient` takes out the first match
    // only.
    clients_.push_back({clientID, input, std::move(proc), input ? 0 : heardOn, std::move(pending)});
}

bool DeviceIO::removeClient(UInt32 clientID)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.id == clientID; });
    if (it == clients_.end())
        return false;
    clients_.erase(it);
    return true;
}

bool DeviceIO::hasClients() const
{
    std::lock_guard lock(mutex_);
    return !clients_.empty();
}

UInt64 DeviceIO::cycles() const
{
    std::lock_guard lock(mutex_);
    return cycles_;
}

std::uint64_t DeviceIO::nextCycleHostTime()
{
    std::lock_guard lock(mutex_);
    return cycleClock_.nextHostTime();
}

std::uint64_t DeviceIO::earliestCycleHostTime()
{
    // A cycle early by less than its length reads what has arrived and writes into the future the
    // devices keep room for; its times stay those of its place on the device's clock.
    std::lock_guard lock(mutex_);
    // With 512 frames and the next cycle at sample 2048, this asks for the time of sample 1536.
    return cycleClock_.hostTimeAt(cycleClock_.nextSampleTime() - frames_);
}

bool DeviceIO::waitingForInput()
{
    std::lock_guard lock(mutex_);
    if (!started_)
        return false;
    bool anyInput = false;
    for (const auto& c : clients_) {
        // `pending` is optional, and calling an empty function would throw. One late output client
        // is enough to hold back the cycle.
        if (!c.input && c.pending && c.pending(frames_))
            return true;
        anyInput = anyInput || c.input;
    }
    // Without an input client the device is not asked, so playback alone does not wait for input.
    return anyInput && device_->inputPending(frames_);
}

void DeviceIO::fillSkipped(const CycleTimes& times)
{
    const auto skipped = static_cast<UInt64>(times.skipped);
    Log::line(QStringLiteral("audio server: \"%1\" stalled for %2 s; its clients get silence as long as that")
                  .arg(description_.name)
                  .arg(static_cast<double>(skipped) / description_.sampleRate, 0, 'f', 3));
    if (description_.inputChannels == 0)
        return;
    std::fill(scratch_.begin(), scratch_.end(), 0.0f);
    // Starts early enough for the silence to end exactly where the cycle's own input begins.
    IOBuffer in{scratch_.data(), frames_, description_.inputChannels, description_.sampleRate,
                times.input - times.skipped, times.hostTime};
    // With 512 frames, 1200 skipped and input at 5000, the pieces are 512, 512 and 176 frames long
    // at 3800, 4312 and 4824, ending at 5000.
    for (UInt64 done = 0; done < skipped; done += frames_) {
        in.frames = static_cast<UInt32>(std::min<UInt64>(frames_, skipped - done));
        for (const auto& c : clients_)
            if (c.input) {
                // Cleared for each client, since the one before may have written into the buffer.
                std::fill(scratch_.begin(), scratch_.end(), 0.0f);
                c.proc(in);
            }
        in.sampleTime += in.frames;
    }
}

void DeviceIO::runCycle()
{
    std::lock_guard lock(mutex_);
    if (!started_)
        return;
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0;
    // Without a new timestamp the clock runs on from what it already has.
    if (device_->zeroTimeStamp(zeroSample, zeroHost))
        cycleClock_.update(zeroSample, zeroHost);
    const CycleTimes times = cycleClock_.advance(clock_.now(), frames_, description_.inputSafetyOffset,
                                                 description_.outputSafetyOffset);
    bool anyInput = false;
    bool anyOutput = false;
    for (const auto& c : clients_)
        (c.input ? anyInput : anyOutput) = true;
    // A client on a side where the device has no channels is not called.
    anyInput = anyInput && description_.inputChannels > 0;
    anyOutput = anyOutput && description_.outputChannels > 0;
    // Comes before this cycle's input, so that input clients see sample times in order.
    if (times.skipped > 0)
        fillSkipped(times);

    IOBuffer out{mix_.data(), frames_, description_.outputChannels, description_.sampleRate, times.output,
                 times.hostTime, times.late};
    HeardOutput heard;
    if (anyOutput) {
        std::fill(mix_.begin(), mix_.end(), 0.0f);
        for (const auto& c : clients_)
            if (!c.input && !c.heardOn)
                c.proc(out);
        // Output already heard on a device is mixed apart, so that it can be kept from that device.
        for (const auto& c : clients_)
            if (!c.input && c.heardOn && (!heard.device || heard.device == c.heardOn)) {
                if (!heard.device)
                    std::fill(heard_.begin(), heard_.end(), 0.0f);
                heard.device = c.heardOn;
                // Same times and format as the main mix, with only the destination changed.
                IOBuffer h = out;
                h.data = heard_.data();
                c.proc(h);
            }
        // A single device is settled here. With 0.2 in the mix and 0.3 already heard on device 40,
        // device 41 plays 0.5 and device 40 plays 0.2. An aggregate gets the second mix apart, as
        // one answer may not suit all its sub-devices.
        if (heard.device && device_->kind() != ServerDevice::Kind::Aggregate) {
            if (heard.device != device_->id())
                for (std::size_t i = 0; i < mix_.size(); ++i)
                    mix_[i] += heard_[i];
            heard.device = 0;
        }
        heard.samples = heard.device ? heard_.data() : nullptr;
    }
    // A null buffer tells the device that nobody uses that side in this cycle.
    device_->ioCycle(times, frames_, anyInput ? input_.data() : nullptr, anyOutput ? mix_.data() : nullptr,
                     heard.samples ? &heard : nullptr);
    if (anyInput) {
        IOBuffer in{input_.data(), frames_, description_.inputChannels, description_.sampleRate, times.input,
                    times.hostTime, times.late};
        for (const auto& c : clients_)
            if (c.input) {
                // Each input client gets its own copy, so that one cannot change what the next one reads.
                std::copy(input_.begin(), input_.end(), scratch_.begin());
                in.data = scratch_.data();
                c.proc(in);
            }
    }
    ++cycles_;
}

} // namespace qm
