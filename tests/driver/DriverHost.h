#pragma once
// A small host for the driver modules in tests: loads a bundle from the plug-in folder (privately,
// with dlopen RTLD_LOCAL), initialises the driver with a host interface that records what the
// driver announces and requests, keeps its storage across reloads, and runs the driver's deferred
// work on a manual executor.

#include "platform/coreaudio/CoreAudio.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/dispatch/ManualExecutor.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

inline constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
inline constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
inline constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

// "bcls" -> 'bcls'
constexpr UInt32 fourcc(const char (&s)[5])
{
    return QM_4CC(s[0], s[1], s[2], s[3]);
}
std::string fourccText(UInt32 code);

struct Notice {
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
};

class DriverHost {
public:
    // `name` is the bundle's name in the plug-in folder: "zelkorOutput" or "zelkorInput".
    // `path` loads a bundle from elsewhere instead.
    explicit DriverHost(std::string name = "zelkorOutput", bool load = true, std::string path = {});
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Loads and initialises the driver; returns Initialize's status.
    OSStatus load();
    // Runs the queued work, releases the driver and closes the module (its state goes with it).
    void unload();
    bool isLoadedInProcess() const;
    // Lets go of the bundle while the driver stays loaded: it can no longer be found by identifier.
    void dropBundle();
    const std::string& name() const { return name_; }

    AudioServerPlugInDriverRef driver() const { return driver_; }
    AudioServerPlugInDriverInterface& fn() const { return **driver_; }
    AudioServerPlugInHostRef hostRef() const { return &host_.iface; }

    // Property reads and writes in one call. `get` fails the test on a non-zero status.
    OSStatus getData(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope, UInt32 inSize, void* out,
                     UInt32* outSize, UInt32 qualifierSize = 0, const void* qualifier = nullptr) const;
    template <class T> T get(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope = kGlobal) const;
    // A CF string property's text (the reference is released).
    std::string getString(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope = kGlobal) const;
    // A list of UInt32 items, read with a buffer of the reported size.
    std::vector<UInt32> getList(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope = kGlobal) const;
    template <class T> OSStatus set(AudioObjectID object, UInt32 selector, const T& value) const
    {
        const AudioObjectPropertyAddress a{selector, kGlobal, 0};
        return fn().SetPropertyData(driver_, object, 0, &a, 0, nullptr, sizeof value, &value);
    }

    // What the driver told the host (recorded under `recordMutex`, as the driver may call from any thread).
    std::mutex recordMutex;
    std::vector<Notice> notices;
    std::vector<std::pair<AudioObjectID, UInt64>> configurationRequests;
    // Performs and forgets the recorded configuration-change requests; returns their statuses.
    std::vector<OSStatus> performRequestedChanges();

    // Host storage of this bundle (kept across reloads). Values are owned here.
    std::map<std::string, CFPropertyListRef> storage;
    bool failStorageReads = false;

    // Where the driver's deferred work runs (installed as the global queue while loaded).
    qm::ManualExecutor queue;

private:
    struct Host {
        AudioServerPlugInHostInterface iface;
        DriverHost* self;
    };
    static OSStatus propertiesChanged(AudioServerPlugInHostRef, AudioObjectID, UInt32, const AudioObjectPropertyAddress*);
    static OSStatus copyFromStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef*);
    static OSStatus writeToStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef);
    static OSStatus deleteFromStorage(AudioServerPlugInHostRef, CFStringRef);
    static OSStatus requestChange(AudioServerPlugInHostRef, AudioObjectID, UInt64, void*);
    static DriverHost& of(AudioServerPlugInHostRef host);

    std::string name_;
    std::string path_;
    Host host_;
    CFBundleRef bundle_ = nullptr;
    void* module_ = nullptr;
    std::string modulePath_;
    AudioServerPlugInDriverRef driver_ = nullptr;
};

// The plug-in folder's bundle path of a build.
std::string bundlePath(const std::string& name);

} // namespace qmtest
