#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <memory>

namespace qm {

class DesktopDevice;
class DesktopSound;
class ServerClients;
class ServerObjects;

// What the desktop plays, delivered to the server's default output while that output carries a
// loopback device (a plug-in device whose output comes back as its input, or an aggregate with
// one among its sub-devices): there it is output like any application's, so it reaches the
// loopback device. The desktop's output device plays it already, so it is marked as heard there
// and never played to that device again (no echo). While the default output is anything else,
// the desktop's playback is not read at all.
//
// Owned by the `AudioServer`; `update` runs under the server's lock whenever the default output or
// the devices may have changed. The IO client it adds reads the desktop's playback on the default
// output's IO thread.
class DesktopPlayback {
public:
    // `desktopOutput`: the server ID of the device that plays the desktop's default sink.
    DesktopPlayback(ServerObjects& objects, ServerClients& clients, std::shared_ptr<DesktopSound> sound,
                    AudioObjectID desktopOutput);
    ~DesktopPlayback();
    DesktopPlayback(const DesktopPlayback&) = delete;
    DesktopPlayback& operator=(const DesktopPlayback&) = delete;

    void update();
    // Stops reading (the server is going away).
    void stop();
    // The device the desktop's playback goes to now (0: none, not read).
    AudioObjectID target() const { return target_; }
    // The source being read now (NULL when none).
    std::shared_ptr<DesktopDevice> source() const { return monitor_; }

private:
    bool carriesLoopback(AudioObjectID deviceID) const;

    ServerObjects& objects_;
    ServerClients& clients_;
    std::shared_ptr<DesktopSound> sound_;
    AudioObjectID desktopOutput_;
    AudioObjectID target_ = 0;
    UInt32 client_ = 0;
    std::shared_ptr<DesktopDevice> monitor_;
};

} // namespace qm
