/*
 * Tracks who wants IO on which device and runs one DeviceIO per device in use. A client names a
 * device or follows the default; attach() finds the target, starts its IO if nobody has yet, and
 * joins it, while detach() stops the IO when the last client leaves. Clients with device 0 are
 * registered but not running. The scheduler holds plain pointers to IO objects owned here, so an
 * IO is removed from it before being destroyed.
 */
#include "platform/audioserver/ServerClients.h"

#include "platform/audioserver/IOScheduler.h"
#include "platform/audioserver/ServerObjects.h"

namespace qm {

ServerClients::ServerClients(ServerObjects& objects, IOScheduler& scheduler, HostClock clock, UInt32 bufferFrames)
    : objects_(objects), scheduler_(scheduler), clock_(std::move(clock)), bufferFrames_(bufferFrames)
{
}

UInt32 ServerClients::add(AudioObjectID deviceID, bool input, IOProc proc, OSStatus* status, AudioObjectID heardOn,
                          IOPending pending)
{
    const UInt32 id = nextID_++;
    Client c;
    c.requested = deviceID;
    c.input = input;
    c.followsDefault = deviceID == kAudioObjectSystemObject;
    c.proc = std::move(proc);
    c.heardOn = heardOn;
    c.pending = std::move(pending);
    clients_[id] = std::move(c);
    const OSStatus st = attach(id);
    if (status)
        *status = st;
    // A failed client leaves no trace, and 0 is returned for it. Following a default that doesn't
    // exist yet is not a failure: that client is kept and gets an id.
    if (st != kAudioHardwareNoError) {
        clients_.erase(id);
        return 0;
    }
    return id;
}

OSStatus ServerClients::attach(UInt32 clientID)
{
    Client& c = clients_.at(clientID);
    const AudioObjectID target = c.followsDefault ? objects_.defaultDevice(c.input) : c.requested;
    if (target == 0 && c.followsDefault)
        return kAudioHardwareNoError; // waits for a default device
    const auto d = objects_.device(target);
    if (!d)
        return kAudioHardwareBadDeviceError;
    const auto desc = d->description();
    // The device must have channels in the client's direction, so an input client is refused by a
    // device that only plays.
    if ((c.input ? desc.inputChannels : desc.outputChannels) == 0)
        return kAudioHardwareIllegalOperationError;
    auto it = running_.find(target);
    if (it == running_.end()) {
        auto io = std::make_unique<DeviceIO>(d, clock_, bufferFrames_);
        // Started before it is stored, so a failed start leaves neither a map entry nor a
        // scheduled IO.
        const OSStatus st = io->start();
        if (st != kAudioHardwareNoError)
            return st;
        it = running_.emplace(target, std::move(io)).first;
        scheduler_.add(it->second.get());
    }
    // Input and output clients of one device share its IO: the second to arrive joins the one
    // already running.
    it->second->addClient(clientID, c.input, c.proc, c.heardOn, c.pending);
    c.device = target;
    return kAudioHardwareNoError;
}

void ServerClients::detach(UInt32 clientID)
{
    const auto cit = clients_.find(clientID);
    if (cit == clients_.end() || cit->second.device == 0)
        return;
    const AudioObjectID deviceID = cit->second.device;
    // Cleared first, so the client counts as detached even if the device is no longer running.
    cit->second.device = 0;
    const auto it = running_.find(deviceID);
    if (it == running_.end())
        return;
    it->second->removeClient(clientID);
    if (!it->second->hasClients())
        stopDevice(deviceID);
}

void ServerClients::remove(UInt32 clientID)
{
    detach(clientID);
    clients_.erase(clientID);
}

AudioObjectID ServerClients::deviceOf(UInt32 clientID) const
{
    const auto it = clients_.find(clientID);
    return it == clients_.end() ? 0 : it->second.device;
}

UInt64 ServerClients::cyclesRun(AudioObjectID deviceID) const
{
    const auto it = running_.find(deviceID);
    return it == running_.end() ? 0 : it->second->cycles();
}

// Moves the followers of this direction that are not on the default yet. With no default, they are
// detached and attach() leaves them waiting at device 0. Neither call adds or erases clients, so
// the loop's iterator stays valid.
void ServerClients::followDefault(bool input)
{
    const AudioObjectID target = objects_.defaultDevice(input);
    for (auto& [id, c] : clients_)
        if (c.followsDefault && c.input == input && c.device != target) {
            detach(id);
            attach(id);
        }
}

void ServerClients::forgetDevice(AudioObjectID deviceID)
{
    stopDevice(deviceID);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second.device == deviceID)
            it->second.device = 0;
        // A client of this very device has nowhere to go; one that follows the default moves on.
        if (!it->second.followsDefault && it->second.requested == deviceID)
            it = clients_.erase(it);
        else
            ++it;
    }
}

void ServerClients::attachWaiting()
{
    // Only clients of a named device are tried; those that follow the default are moved by
    // followDefault().
    for (auto& [id, c] : clients_)
        if (c.device == 0 && !c.followsDefault && objects_.device(c.requested))
            attach(id);
}

void ServerClients::stopDevice(AudioObjectID deviceID)
{
    const auto it = running_.find(deviceID);
    if (it == running_.end())
        return;
    // Ownership is taken out of the map first, which keeps the IO alive until the scheduler has
    // let go of it and it has stopped. It is destroyed on return.
    std::unique_ptr<DeviceIO> io = std::move(it->second);
    running_.erase(it);
    scheduler_.remove(io.get());
    io->stop();
    for (auto& [id, c] : clients_)
        if (c.device == deviceID)
            c.device = 0;
}

void ServerClients::stopAll()
{
    // The ids are copied because stopDevice() erases from the map being walked.
    std::vector<AudioObjectID> ids;
    for (const auto& [id, io] : running_)
        ids.push_back(id);
    for (AudioObjectID id : ids)
        stopDevice(id);
    clients_.clear();
}

DeviceIO* ServerClients::running(AudioObjectID deviceID) const
{
    const auto it = running_.find(deviceID);
    return it == running_.end() ? nullptr : it->second.get();
}

std::vector<DeviceIO*> ServerClients::runningIO() const
{
    std::vector<DeviceIO*> all;
    for (const auto& [id, io] : running_)
        all.push_back(io.get());
    return all;
}

// Runs the change in any case, with the device's cycles held back if it is running. The IO pointer
// is used again afterwards, so the change must not stop this device. A restart of the clock comes
// before the cycles resume.
void ServerClients::whileSuspended(AudioObjectID deviceID, bool restartClock, const std::function<void()>& change)
{
    DeviceIO* io = running(deviceID);
    if (io)
        scheduler_.suspend(io);
    change();
    if (io) {
        if (restartClock)
            io->restartClock();
        scheduler_.resume(io);
    }
}

} // namespace qm
