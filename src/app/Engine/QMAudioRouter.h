#pragma once

#include "app/Engine/AudioDevices.h"
#include "app/Engine/QMInputMode.h"
#include "platform/audioserver/CFRef.h"
#include "platform/dispatch/MainQueue.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// Routes system sound into the recorder: a multi-output device plays the system output both to the
// loopback device and to the real output, the loopback device becomes the default input, and one
// second later, once the multi-output device checks out, it becomes the default output.
// `restoreDevices` gives the devices back. Main thread only.
class QMAudioRouter {
public:
    static QMAudioRouter& shared();

    explicit QMAudioRouter(qm::AudioServer& server, qm::Executor& mainQueue = qm::MainQueue::shared());
    ~QMAudioRouter();
    QMAudioRouter(const QMAudioRouter&) = delete;
    QMAudioRouter& operator=(const QMAudioRouter&) = delete;

    void switchToSystemAudio();
    void restoreDevices();
    // Stores the mode and routes for it. To record the mode without routing (the start page sets
    // it and then calls `switchToSystemAudio` itself), assign `mode`.
    void setMode(QMInputMode newMode);

    std::optional<AudioDevice> findMicrophone() const;
    // The physical output behind a default output device.
    std::optional<AudioDevice> resolveRealOutputDevice(const AudioDevice& device, const QString& masterUID) const;
    std::optional<AudioObjectID> createOrUpdateMultiOutputDevice(const QString& masterUID, const QString& secondUID);
    void applyPendingOutputSwitch(AudioObjectID aggregateID, const QString& masterUID, const QString& realOutputUID);
    qm::CFRef<CFDictionaryRef> readAggregateComposition(AudioObjectID deviceID) const;
    // The two sub-device dictionaries of a composition that is valid for `masterUID`.
    std::optional<std::vector<qm::CFRef<CFDictionaryRef>>> validateMultiOutputComposition(CFDictionaryRef composition,
        const QString& masterUID) const;
    bool driftFlagsValid(const std::vector<qm::CFRef<CFDictionaryRef>>& subDevices) const;
    void destroyAggregateDevice(AudioObjectID deviceID);

    AudioDevices simply;
    const QString voidwellDeviceName = QStringLiteral("zelkorOutput 2ch");
    const QString aggregateUID = QStringLiteral("kez-Multi-Output_UID");
    // The last mode set; a plain field, read and written on the main thread.
    QMInputMode mode = QMInputMode::microphone;

    std::optional<AudioDevice> currentOutputDevice() const { return currentOutputDevice_; }
    std::optional<AudioDevice> previousInputDevice() const { return previousInputDevice_; }
    std::optional<AudioObjectID> systemAggregateID() const { return systemAggregateID_; }
    bool hasPendingOutputSwitch() const { return pendingOutputSwitch_ != nullptr; }
    // Empty once the router is gone: for work that may run after its owner has ended.
    std::weak_ptr<QMAudioRouter*> handle() const { return self_; }

private:
    OSStatus setDefaultDevice(AudioObjectPropertySelector selector, AudioObjectID deviceID);
    qm::CFRef<CFDictionaryRef> multiOutputDescription(const QString& masterUID, const QString& secondUID) const;

    qm::Executor& mainQueue_;
    std::optional<AudioDevice> currentOutputDevice_;
    std::optional<AudioDevice> previousInputDevice_;
    std::optional<AudioObjectID> systemAggregateID_;
    qm::WorkItemPtr pendingOutputSwitch_;
    // What the delayed work item holds: gone with the router.
    std::shared_ptr<QMAudioRouter*> self_;
};
