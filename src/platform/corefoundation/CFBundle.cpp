/*
 * Loads a bundle folder's JSON info file into a reference-counted object and keeps the living
 * bundles in a process-wide registry. Creation first looks for a living bundle with the same path,
 * and only then reads the info, checks its identifier and registers the new object. The destructor
 * takes the bundle out of the registry again. The remaining functions read the info dictionary or
 * build URLs from the stored path. The mutex guards the registry's list, not the bundles
 * themselves.
 */
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFJson.h"
#include "platform/corefoundation/CFObject.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <vector>

const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

struct __CFBundle : qm::cf::Object {
    __CFBundle(std::string p, CFDictionaryRef i, std::string id)
        : Object(qm::cf::kBundleType), path(std::move(p)), info(i), identifier(std::move(id))
    {
    }
    ~__CFBundle() override;
    std::string describe() const override { return "bundle " + identifier + " at " + path; }

    std::string path;
    // Owned: the constructor takes over the caller's reference without retaining, and the
    // destructor releases it.
    CFDictionaryRef info;
    std::string identifier;
};

namespace {

// Bundles alive now, in creation order. A bundle is found here until its last release.
struct BundleRegistry {
    std::mutex mutex;
    // These pointers are not retained; a counted reference here would keep each bundle from ever
    // reaching its destructor.
    std::vector<__CFBundle*> bundles;
};

BundleRegistry& bundleRegistry()
{
    // Never destroyed, so a bundle released during process exit can still lock the registry and
    // remove itself.
    static auto* r = new BundleRegistry;
    return *r;
}

const __CFBundle* bundle(CFBundleRef b)
{
    return qm::cf::as<__CFBundle>(b, qm::cf::kBundleType);
}

bool isFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
    // path does not.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CFURLRef fileURL(const std::string& path)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   static_cast<CFIndex>(path.size()), false);
}

} // namespace

__CFBundle::~__CFBundle()
{
    {
        auto& r = bundleRegistry();
        std::lock_guard lock(r.mutex);
        // Removes nothing if the bundle was not registered. The lock ends with this block, so the
        // info is released outside it.
        std::erase(r.bundles, this);
    }
    CFRelease(info);
}

using namespace qm::cf;

extern "C" {

CFTypeID CFBundleGetTypeID(void)
{
    return kBundleType;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (!bundleURL)
        return nullptr;
    CFStringRef pathString = CFURLCopyFileSystemPath(bundleURL, kCFURLPOSIXPathStyle);
    // A copy, because the string object is released on the next line.
    const std::string path = stringText(pathString);
    CFRelease(pathString);

    auto& r = bundleRegistry();
    {
        std::lock_guard lock(r.mutex);
        for (__CFBundle* b : r.bundles) {
            if (b->path == path)
                return static_cast<CFBundleRef>(const_cast<void*>(CFRetain(b)));
        }
    }

    std::ifstream in(path + "/Contents/Info.json", std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    CFPropertyListRef info = createPropertyListFromJson(text.str());
    if (!info)
        return nullptr;
    // The JSON may hold something other than an object at its top level, so the type is checked
    // before the lookup.
    CFTypeRef id = CFGetTypeID(info) == CFDictionaryGetTypeID()
                       ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), kCFBundleIdentifierKey)
                       : nullptr;
    // The identifier is borrowed from the info, so releasing the info is the only cleanup needed
    // on this path.
    if (!id || CFGetTypeID(id) != CFStringGetTypeID()) {
        CFRelease(info);
        return nullptr;
    }
    // From here the bundle owns the info reference; the identifier is copied as text.
    auto* b = track(new __CFBundle(path, static_cast<CFDictionaryRef>(info), stringText(id)));
    std::lock_guard lock(r.mutex);
    r.bundles.push_back(b);
    return b;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (!bundleID)
        return nullptr;
    const std::string& id = stringText(bundleID);
    auto& r = bundleRegistry();
    std::lock_guard lock(r.mutex);
    for (__CFBundle* b : r.bundles) {
        // The first match in creation order wins if two living bundles share an identifier.
        if (b->identifier == id)
            return b;
    }
    return nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef b)
{
    // The cast holds because CFBundleCreate turns down info whose identifier is not a string.
    return static_cast<CFStringRef>(CFDictionaryGetValue(bundle(b)->info, kCFBundleIdentifierKey));
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef b)
{
    return bundle(b)->info;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef b, CFStringRef key)
{
    // The value is borrowed from the info dictionary, so the caller must retain it to keep it
    // beyond the bundle's life.
    return key ? CFDictionaryGetValue(bundle(b)->info, key) : nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef b)
{
    const std::string& path = bundle(b)->path;
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   static_cast<CFIndex>(path.size()), true);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef b)
{
    CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(b, kCFBundleExecutableKey);
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return nullptr;
    // For path "/p/A.driver" and executable "A" this gives "/p/A.driver/Contents/Linux/A.so".
    // Whether the file exists is not checked, unlike for resources.
    return fileURL(bundle(b)->path + "/Contents/Linux/" + stringText(name) + ".so");
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef b, CFStringRef resourceName, CFStringRef resourceType, CFStringRef subDirName)
{
    if (!resourceName)
        return nullptr;
    std::string path = bundle(b)->path + "/Contents/Resources/";
    // Null and empty both mean absent here and for the type. Name "icon", type "png" and folder
    // "en" give "Contents/Resources/en/icon.png"; the name alone gives "Contents/Resources/icon".
    if (subDirName && !stringText(subDirName).empty())
        path += stringText(subDirName) + "/";
    path += stringText(resourceName);
    if (resourceType && !stringText(resourceType).empty())
        path += "." + stringText(resourceType);
    return isFile(path) ? fileURL(path) : nullptr;
}

} // extern "C"
