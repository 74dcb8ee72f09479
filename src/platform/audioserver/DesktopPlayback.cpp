/*
 * Feeds the desktop's playback into the default output as one more IO client. update picks the
 * wanted device, tears down the old connection if it no longer fits, then builds a monitor device
 * and a callback that mixes its audio into the output's buffer. The target, client and monitor
 * members are set together on success and cleared together by stop, so a target of 0 means nothing
 * is connected.
 */
#include "platform/audioserver/DesktopPlayback.h"

#include "platform/audioserver/AggregateDevice.h"
#include "platform/audioserver/DesktopDevice.h"
#include "platform/audioserver/ServerClients.h"
#include "platform/audioserver/ServerObjects.h"

#include <algorithm>
#include <vector>

namespace qm {

DesktopPlayback::DesktopPlayback(ServerObjects& objects, ServerClients& clients, std::shared_ptr<DesktopSound> sound,
                                 AudioObjectID desktopOutput)
    : objects_(objects), clients_(clients), sound_(std::move(sound)), desktopOutput_(desktopOutput)
{
}

DesktopPlayback::~DesktopPlayback()
{
    // Removes the client through clients_, so the ServerClients object must outlive this one.
    stop();
}

bool DesktopPlayback::carriesLoopback(AudioObjectID deviceID) const
{
    const auto isLoopback = [](const ServerDevice& d) {
        const auto desc = d.description();
        // A plug-in device counts only with channels both ways: 2 in and 2 out qualifies, 0 in and
        // 2 out doesn't.
        return d.kind() == ServerDevice::Kind::PlugIn && desc.inputChannels > 0 && desc.outputChannels > 0;
    };
    const auto d = objects_.device(deviceID);
    if (!d)
        return false;
    if (auto* aggregate = dynamic_cast<AggregateDevice*>(d.get())) {
        // An aggregate is judged by its direct sub-devices, and one loopback device among them is
        // enough.
        const auto subs = aggregate->subDevices();
        return std::any_of(subs.begin(), subs.end(), [&](const auto& sub) { return isLoopback(*sub); });
    }
    return isLoopback(*d);
}

void DesktopPlayback::update()
{
    const AudioObjectID output = objects_.defaultDevice(false);
    const AudioObjectID wanted = sound_ && carriesLoopback(output) ? output : 0;
    // An equal ID isn't enough: the client must still be attached to that device, or the
    // connection is built again. With nothing wanted and nothing connected there is no client to
    // check.
    if (wanted == target_ && (!wanted || clients_.deviceOf(client_) == wanted))
        return;
    stop();
    if (!wanted)
        return;
    const auto desc = objects_.device(wanted)->description();
    // Opened at the output's own sample rate, so one frame read is one frame mixed.
    auto monitor = DesktopDevice::playback(sound_, clients_.bufferFrames(), desc.sampleRate);
    // Shared with the callback, which keeps it and the monitor alive and reuses the storage from
    // cycle to cycle.
    auto scratch = std::make_shared<std::vector<Float32>>();
    const UInt32 channels = monitor->info().inputChannels;
    IOProc deliver = [monitor, scratch, channels](const IOBuffer& b) {
        scratch->resize(static_cast<std::size_t>(b.frames) * channels);
        monitor->readLate(b.sampleTime, b.frames, b.late, scratch->data());
        if (b.channels == channels) {
            const std::size_t n = static_cast<std::size_t>(b.frames) * channels;
            // Adds to the samples instead of replacing them, so what is already in the buffer
            // stays in the mix.
            for (std::size_t i = 0; i < n; ++i)
                b.data[i] += (*scratch)[i];
            return;
        }
        // With differing layouts, output channels past the source's last one repeat that last one:
        // a stereo source fills four channels from 0, 1, 1, 1.
        for (UInt32 f = 0; f < b.frames; ++f)
            for (UInt32 c = 0; c < b.channels; ++c)
                b.data[f * b.channels + c] += (*scratch)[f * channels + std::min(c, channels - 1)];
    };
    // Started before the client is added, since the callback may run as soon as it is registered.
    monitor->start();
    OSStatus st = kAudioHardwareNoError;
    // The desktop's playback comes on the desktop's clock: a cycle whose part of it is late waits.
    IOPending late = [monitor](UInt32 frames) { return monitor->inputPending(frames); };
    client_ = clients_.add(wanted, false, std::move(deliver), &st, desktopOutput_, std::move(late));
    // On failure target_ is still 0 from the stop above, so the next update tries again.
    if (!client_) {
        monitor->stop();
        return;
    }
    monitor_ = std::move(monitor);
    target_ = wanted;
}

void DesktopPlayback::stop()
{
    // The client goes before the monitor stops, so the callback doesn't read from a stopped
    // device. Clearing the members afterwards makes a repeated stop harmless.
    if (client_)
        clients_.remove(client_); // returns once the client's callback is not running
    client_ = 0;
    target_ = 0;
    if (monitor_)
        monitor_->stop();
    monitor_.reset();
}

} // namespace qm
