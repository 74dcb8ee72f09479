#pragma once

#include "platform/coreaudio/AudioServerPlugIn.h"

#include <QString>
#include <functional>
#include <mutex>
#include <vector>

namespace qm {

class PlugInStorage;

// A property-change notice as a plug-in sent it (the plug-in's own object IDs).
struct PropertyNotice {
    AudioObjectID objectID = 0;
    std::vector<AudioObjectPropertyAddress> addresses;
};

// A configuration change a plug-in asked for; performed later with the device's IO suspended.
struct ConfigurationChangeRequest {
    AudioObjectID deviceID = 0;
    UInt64 action = 0;
    void* info = nullptr;
};

// The host interface one plug-in bundle is given: it records the plug-in's property-change
// notices and configuration-change requests and keeps its settings in the server's storage under
// the bundle's identifier. The server listens through the two hooks; without hooks (a test that
// drives a plug-in directly) everything is only recorded.
class PlugInHost {
public:
    PlugInHost(QString bundleID, PlugInStorage& storage);
    PlugInHost(const PlugInHost&) = delete;
    PlugInHost& operator=(const PlugInHost&) = delete;

    AudioServerPlugInHostRef ref() const { return &glue_.iface; }
    const QString& bundleID() const { return bundleID_; }
    PlugInStorage& storage() const { return storage_; }

    // Every notice received so far, in order.
    std::vector<PropertyNotice> notices() const;
    void clearNotices();

    // Requests not yet taken by the server, in order.
    std::vector<ConfigurationChangeRequest> pendingConfigurationChanges() const;
    std::vector<ConfigurationChangeRequest> takeConfigurationChanges();

    // Called on the plug-in's thread after the notice or request was recorded. Set before the
    // plug-in runs; they are not guarded.
    std::function<void(const PropertyNotice&)> onPropertiesChanged;
    std::function<void()> onConfigurationChangeRequested;

private:
    static PlugInHost* self(AudioServerPlugInHostRef host);
    static OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus copyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    static OSStatus writeToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    static OSStatus deleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    static OSStatus requestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                     UInt64 changeAction, void* changeInfo);

    // The interface must come first: the plug-in hands back its address, which leads to `self`.
    struct Glue {
        AudioServerPlugInHostInterface iface;
        PlugInHost* self;
    };
    Glue glue_;
    QString bundleID_;
    PlugInStorage& storage_;
    mutable std::mutex mutex_;
    std::vector<PropertyNotice> notices_;
    std::vector<ConfigurationChangeRequest> requests_;
};

} // namespace qm
