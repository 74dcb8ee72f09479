#include "DriverHost.h"
#include "platform/coreaudio/DispatchGlobal.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace qmtest {

std::string fourccText(UInt32 code)
{
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

std::string bundlePath(const std::string& name)
{
    return std::string(QM_PLUGIN_DIR) + "/" + name + ".driver";
}

DriverHost::DriverHost(std::string name, bool loadNow, std::string path)
    : name_(std::move(name)), path_(path.empty() ? bundlePath(name_) : std::move(path))
{
    host_.iface = {propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage, requestChange};
    host_.self = this;
    if (loadNow) {
        EXPECT_EQ(load(), 0);
    }
}

DriverHost::~DriverHost()
{
    unload();
    for (auto& [key, value] : storage)
        CFRelease(value);
}

DriverHost& DriverHost::of(AudioServerPlugInHostRef host)
{
    return *reinterpret_cast<const Host*>(host)->self;
}

OSStatus DriverHost::load()
{
    if (driver_)
        return 0;
    qm::ca::setGlobalQueue(&queue);
    const std::string& path = path_;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    bundle_ = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (!bundle_) {
        ADD_FAILURE() << "no bundle at " << path;
        return -1;
    }
    // The factory named in the info file, under the server plug-in type.
    auto factories = static_cast<CFDictionaryRef>(CFBundleGetValueForInfoDictionaryKey(bundle_, CFSTR("CFPlugInFactories")));
    EXPECT_EQ(CFDictionaryGetCount(factories), 1);
    const void* factoryName = nullptr;
    CFDictionaryGetKeysAndValues(factories, nullptr, &factoryName);

    CFURLRef exe = CFBundleCopyExecutableURL(bundle_);
    CFStringRef exePath = CFURLCopyFileSystemPath(exe, kCFURLPOSIXPathStyle);
    modulePath_ = CFStringGetCStringPtr(exePath, kCFStringEncodingUTF8);
    CFRelease(exePath);
    CFRelease(exe);
    module_ = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        ADD_FAILURE() << dlerror();
        return -1;
    }
    using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);
    auto factory = reinterpret_cast<Factory>(
        dlsym(module_, CFStringGetCStringPtr(static_cast<CFStringRef>(factoryName), kCFStringEncodingUTF8)));
    if (!factory) {
        ADD_FAILURE() << "no factory in " << modulePath_;
        return -1;
    }
    void* unknown = factory(nullptr, kAudioServerPlugInTypeUUID);
    if (!unknown) {
        ADD_FAILURE() << "factory refused the plug-in type";
        return -1;
    }
    auto* iunknown = *static_cast<AudioServerPlugInDriverInterface**>(unknown);
    void* iface = nullptr;
    EXPECT_EQ(iunknown->QueryInterface(unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &iface), 0);
    driver_ = static_cast<AudioServerPlugInDriverRef>(iface);
    const OSStatus status = fn().Initialize(driver_, &host_.iface);
    queue.runPending();
    return status;
}

void DriverHost::unload()
{
    if (!driver_ && !module_) {
        if (bundle_) {
            CFRelease(bundle_);
            bundle_ = nullptr;
        }
        return;
    }
    // Deferred work calls into the module: let it finish before the module goes.
    queue.runPending();
    queue.advance(10);
    if (driver_)
        fn().Release(driver_);
    driver_ = nullptr;
    if (module_)
        dlclose(module_);
    module_ = nullptr;
    if (bundle_)
        CFRelease(bundle_);
    bundle_ = nullptr;
    qm::ca::setGlobalQueue(nullptr);
}

void DriverHost::dropBundle()
{
    if (bundle_)
        CFRelease(bundle_);
    bundle_ = nullptr;
}

bool DriverHost::isLoadedInProcess() const
{
    void* h = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

OSStatus DriverHost::getData(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope, UInt32 inSize,
                             void* out, UInt32* outSize, UInt32 qualifierSize, const void* qualifier) const
{
    const AudioObjectPropertyAddress a{selector, scope, 0};
    return fn().GetPropertyData(driver_, object, 0, &a, qualifierSize, qualifier, inSize, outSize, out);
}

template <class T> T DriverHost::get(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope) const
{
    T value{};
    UInt32 size = 0;
    const OSStatus s = getData(object, selector, scope, sizeof value, &value, &size);
    EXPECT_EQ(s, 0) << "reading " << fourccText(selector) << " of object " << object << ": " << fourccText(s);
    EXPECT_EQ(size, sizeof value);
    return value;
}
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
    CFRelease(s);
    return text;
}

std::vector<UInt32> DriverHost::getList(AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope) const
{
    const AudioObjectPropertyAddress a{selector, scope, 0};
    UInt32 size = 0;
    EXPECT_EQ(fn().GetPropertyDataSize(driver_, object, 0, &a, 0, nullptr, &size), 0);
    std::vector<UInt32> items(size / sizeof(UInt32) + 1, 0xDEADBEEF);
    UInt32 written = 0;
    EXPECT_EQ(getData(object, selector, scope, size, items.data(), &written), 0);
    EXPECT_EQ(written, size) << fourccText(selector) << " of object " << object;
    EXPECT_EQ(items.back(), 0xDEADBEEF) << "written past the size";
    items.resize(written / sizeof(UInt32));
    return items;
}

std::vector<OSStatus> DriverHost::performRequestedChanges()
{
    std::vector<OSStatus> statuses;
    std::vector<std::pair<AudioObjectID, UInt64>> requests;
    {
        std::lock_guard lock(recordMutex);
        requests.swap(configurationRequests);
    }
    for (auto [device, action] : requests)
        statuses.push_back(fn().PerformDeviceConfigurationChange(driver_, device, action, nullptr));
    return statuses;
}

OSStatus DriverHost::propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 n,
                                       const AudioObjectPropertyAddress* addresses)
{
    std::lock_guard lock(of(host).recordMutex);
    of(host).notices.push_back({object, std::vector<AudioObjectPropertyAddress>(addresses, addresses + n)});
    return 0;
}

OSStatus DriverHost::copyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* out)
{
    DriverHost& self = of(host);
    std::lock_guard lock(self.recordMutex);
    *out = nullptr;
    if (self.failStorageReads)
        return kAudioHardwareUnspecifiedError;
    auto it = self.storage.find(CFStringGetCStringPtr(key, kCFStringEncodingUTF8));
    if (it == self.storage.end())
        return kAudioHardwareUnknownPropertyError;
    *out = CFRetain(it->second);
    return 0;
}

OSStatus DriverHost::writeToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data)
{
    DriverHost& self = of(host);
    std::lock_guard lock(self.recordMutex);
    auto& slot = self.storage[CFStringGetCStringPtr(key, kCFStringEncodingUTF8)];
    CFRetain(data);
    if (slot)
        CFRelease(slot);
    slot = data;
    return 0;
}

OSStatus DriverHost::deleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    DriverHost& self = of(host);
    std::lock_guard lock(self.recordMutex);
    auto it = self.storage.find(CFStringGetCStringPtr(key, kCFStringEncodingUTF8));
    if (it != self.storage.end()) {
        CFRelease(it->second);
        self.storage.erase(it);
    }
    return 0;
}

OSStatus DriverHost::requestChange(AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action, void*)
{
    std::lock_guard lock(of(host).recordMutex);
    of(host).configurationRequests.emplace_back(device, action);
    return 0;
}

} // namespace qmtest
