#pragma once
// The driver modules as the audio server loads them (its bundle loader and host, with storage in
// memory), plus what the driver tests need around them: property reads and writes in one call,
// the host's records, and a manual executor as the global queue for the driver's deferred work.

#include "platform/audioserver/PlugInBundle.h"
#include "platform/audioserver/PlugInStorage.h"
#include "platform/coreaudio/CoreAudio.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/dispatch/ManualExecutor.h"

#include <gtest/gtest.h>

#include <memory>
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

// The plug-in folder's bundle path of a build.
std::string bundlePath(const std::string& name);

class DriverHost {
public:
    // `name` is the bundle's name in the plug-in folder: "zelkorOutput" or "zelkorInput".
    // `path` loads a bundle from elsewhere instead.
    explicit DriverHost(std::string name = "zelkorOutput", bool load = true, std::string path = {});
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Loads and initialises the driver; false (with the reason in `lastError`) when that fails.
    bool load();
    // Runs the queued work, then lets the bundle go: the module is closed and its state goes with it.
    void unload();
    bool isLoadedInProcess() const;
    const std::string& name() const { return name_; }
    std::string lastError;

    AudioServerPlugInDriverRef driver() const { return bundle_->driver(); }
    AudioServerPlugInDriverInterface& fn() const { return **driver(); }
    AudioServerPlugInHostRef hostRef() const { return bundle_->host().ref(); }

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
        return fn().SetPropertyData(driver(), object, 0, &a, 0, nullptr, sizeof value, &value);
    }

    // What the driver told the host.
    std::vector<qm::PropertyNotice> notices() const { return bundle_->host().notices(); }
    void clearNotices() { bundle_->host().clearNotices(); }
    std::vector<std::pair<AudioObjectID, UInt64>> pendingRequests() const;
    // Performs and forgets the requested configuration changes; returns their statuses.
    std::vector<OSStatus> performRequestedChanges();

    // The bundle's host storage (kept across reloads): a value's JSON text ("" when nothing is
    // stored), and putting a value in place before a load.
    std::string storedText(const char* key);
    void store(const char* key, CFPropertyListRef value);

    // Where the driver's deferred work runs (installed as the global queue while loaded).
    qm::ManualExecutor queue;

private:
    std::string name_;
    std::string path_;
    std::string identifier_;
    qm::PlugInStorage storage_;
    std::unique_ptr<qm::PlugInBundle> bundle_;
};

// A freshly loaded output build for each test, and the check that every CF object the test was
// handed went back: the live count returns to where it was.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseline_ = qm_CFLiveObjectCount();
        host_ = std::make_unique<DriverHost>();
    }
    void TearDown() override
    {
        host_.reset();
        qm::ca::resetHostClock();
        EXPECT_EQ(qm_CFLiveObjectCount(), baseline_) << "CF objects leaked or over-released";
    }
    DriverHost& h() { return *host_; }

    CFIndex baseline_ = 0;
    std::unique_ptr<DriverHost> host_;
};

} // namespace qmtest
