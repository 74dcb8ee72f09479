/*
 * Loads a driver bundle into the test process and calls its function table the way an audio host
 * would. Loading installs this object's queue as the global one, so work the driver defers waits
 * there until a test or the unloading runs it; only one host should therefore be loaded at a time.
 * Values are read through getData(), which returns the bare status, while the typed, text and list
 * readers add their own checks. Configuration changes the driver asks for collect in the bundle's
 * host until the test has them performed.
 */
#include "DriverHost.h"
#include "platform/coreaudio/DispatchGlobal.h"
#include "platform/corefoundation/CFJson.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace qmtest {

// Takes the highest byte first, so 0x6C6E616D becomes "lnam". Statuses are printed with it too,
// and a small number then gives unprintable characters.
std::string fourccText(UInt32 code)
{
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

std::string bundlePath(const std::string& name)
{
    return std::string(QM_PLUGIN_DIR) + "/" + name + ".driver";
}

// The name parameter has been moved from by the time the path is built, so the member is used;
// this needs name_ to be declared before path_. A failed load is reported as a test failure but
// leaves a host without a bundle.
DriverHost::DriverHost(std::string name, bool loadNow, std::string path)
    : name_(std::move(name)), path_(path.empty() ? bundlePath(name_) : std::move(path))
{
    if (loadNow) {
        EXPECT_TRUE(load()) << lastError;
    }
}

DriverHost::~DriverHost()
{
    unload();
}

bool DriverHost::load()
{
    if (bundle_)
        return true;
    // Set before the bundle loads, so that work deferred while loading already lands in this
    // queue. A failed load takes it back.
    qm::ca::setGlobalQueue(&queue);
    QString error;
    bundle_ = qm::PlugInBundle::load(QString::fromStdString(path_), storage_, &error);
    if (!bundle_) {
        lastError = error.toStdString();
        qm::ca::setGlobalQueue(nullptr);
        return false;
    }
    // Kept after unloading, so stored values can still be looked up by it.
    identifier_ = bundle_->identifier().toStdString();
    queue.runPending();
    return true;
}

void DriverHost::unload()
{
    // Makes a second call harmless, such as the destructor's after an explicit unload.
    if (!bundle_)
        return;
    // Deferred work calls into the module: let it finish before the module goes.
    queue.runPending();
    // Moves the queue's time on, so that delayed work comes due as well.
    queue.advance(10);
    bundle_.reset();
    qm::ca::setGlobalQueue(nullptr);
}

bool DriverHost::isLoadedInProcess() const
{
    const std::string module = path_ + "/Contents/Linux/" + name_ + ".so";
    // RTLD_NOLOAD gives a handle only if the module is already in the process. That handle counts
    // as a reference, so it is closed again at once.
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// The status is returned unchecked, so tests can also expect errors.
OSStatus DriverHost::getData(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope, UInt32 inSize,
                             void* out, UInt32* outSize, UInt32 qualifierSize, const void* qualifier) const
{
    const AudioObjectPropertyAddress a{selector, scope, 0};
    return fn().GetPropertyData(driver(), object, 0, &a, qualifierSize, qualifier, inSize, outSize, out);
}

template <class T> T DriverHost::get(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope) const
{
    // Zeroed, so a failed read returns zeros along with the reported failure.
    T value{};
    UInt32 size = 0;
    const OSStatus s = getData(object, selector, scope, sizeof value, &value, &size);
    EXPECT_EQ(s, 0) << "reading " << fourccText(selector) << " of object " << object << ": " << fourccText(s);
    EXPECT_EQ(size, sizeof value);
    return value;
}
// The template body is only visible in this file, so a test that reads another type needs an
// instantiation here.
template UInt32 DriverHost::get<UInt32>(AudioObjectID, UInt32, AudioObjectPropertyScope) const;
template Float32 DriverHost::get<Float32>(AudioObjectID, UInt32, AudioObjectPropertyScope) const;
template Float64 DriverHost::get<Float64>(AudioObjectID, UInt32, AudioObjectPropertyScope) const;
template AudioStreamBasicDescription DriverHost::get<AudioStreamBasicDescription>(AudioObjectID, UInt32,
                                                                                  AudioObjectPropertyScope) const;

std::string DriverHost::getString(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope) const
{
    CFStringRef s = nullptr;
    UInt32 size = 0;
    const OSStatus status = getData(object, selector, scope, sizeof s, &s, &size);
    EXPECT_EQ(status, 0) << "reading " << fourccText(selector) << " of object " << object << ": " << fourccText(status);
    if (status != 0 || !s)
        return "<none>";
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    std::string text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    // The driver hands over a reference with the read; the text has been copied by now.
    CFRelease(s);
    return text;
}

std::vector<UInt32> DriverHost::getList(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope) const
{
    const AudioObjectPropertyAddress a{selector, scope, 0};
    UInt32 size = 0;
    EXPECT_EQ(fn().GetPropertyDataSize(driver(), object, 0, &a, 0, nullptr, &size), 0);
    // One element more than the driver announces: 8 bytes give three items, and the last must keep
    // its marker. The extra one also gives an empty list a valid buffer.
    std::vector<UInt32> items(size / sizeof(UInt32) + 1, 0xDEADBEEF);
    UInt32 written = 0;
    EXPECT_EQ(getData(object, selector, scope, size, items.data(), &written), 0);
    EXPECT_EQ(written, size) << fourccText(selector) << " of object " << object;
    EXPECT_EQ(items.back(), 0xDEADBEEF) << "written past the size";
    items.resize(written / sizeof(UInt32));
    return items;
}

// Only looks at the requests and leaves them waiting, whereas performRequestedChanges() takes them
// out.
std::vector<std::pair<AudioObjectID, UInt64>> DriverHost::pendingRequests() const
{
    std::vector<std::pair<AudioObjectID, UInt64>> out;
    for (const auto& r : bundle_->host().pendingConfigurationChanges())
        out.emplace_back(r.deviceID, r.action);
    return out;
}

std::vector<OSStatus> DriverHost::performRequestedChanges()
{
    std::vector<OSStatus> statuses;
    // Each request goes back to the driver with the action and info it came with. The statuses
    // keep the order of the requests.
    for (const auto& r : bundle_->host().takeConfigurationChanges())
        statuses.push_back(fn().PerformDeviceConfigurationChange(driver(), r.deviceID, r.action, r.info));
    return statuses;
}

// Returns the stored value as JSON text, so tests can compare it as a string; a missing key gives
// an empty text.
std::string DriverHost::storedText(const char* key)
{
    const QString id = QString::fromStdString(identifier_.empty() ? "" : identifier_);
    CFPropertyListRef value = storage_.copy(id, QString::fromUtf8(key));
    if (!value)
        return {};
    std::string text;
    EXPECT_TRUE(qm::cf::writeJson(value, text));
    CFRelease(value);
    return text;
}

// Works before the driver is loaded, which lets a test prepare what the driver will find in
// storage when it starts.
void DriverHost::store(const char* key, CFPropertyListRef value)
{
    // Before the first load the identifier is read from the bundle's info file.
    if (identifier_.empty()) {
        const std::string p = path_;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(p.c_str()),
                                                               static_cast<CFIndex>(p.size()), true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        ASSERT_NE(bundle, nullptr);
        // The identifier belongs to the bundle, so it is copied before the bundle is released.
        identifier_ = CFStringGetCStringPtr(CFBundleGetIdentifier(bundle), kCFStringEncodingUTF8);
        CFRelease(bundle);
    }
    EXPECT_TRUE(storage_.write(QString::fromStdString(identifier_), QString::fromUtf8(key), value));
}

} // namespace qmtest
