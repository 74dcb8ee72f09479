/*
 * Represents file URLs as plain path strings plus a directory flag supplied by the caller. The
 * creating functions end in makeURL, which trims trailing slashes, and the path readers depend on
 * that form. Nothing here consults the file system.
 */
#include "platform/corefoundation/CFURL.h"
#include "platform/corefoundation/CFObject.h"

#include <cstring>
#include <functional>

struct __CFURL : qm::cf::Object {
    __CFURL(std::string p, bool dir) : Object(qm::cf::kURLType), path(std::move(p)), isDirectory(dir) {}
    // The directory flag takes no part in equality or hash, so "/a" as a file equals "/a" as a
    // directory.
    bool equals(const Object& other) const override { return path == static_cast<const __CFURL&>(other).path; }
    CFHashCode hash() const override { return std::hash<std::string>{}(path); }
    std::string describe() const override { return "file://" + path; }

    std::string path; // without a trailing slash, except for "/"
    bool isDirectory;
};

namespace {
CFURLRef makeURL(std::string path, bool isDirectory)
{
    // "/a/b//" becomes "/a/b", while "///" stops at "/" because the last character is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return qm::cf::track(new __CFURL(std::move(path), isDirectory));
}
const __CFURL* url(CFURLRef u)
{
    return qm::cf::as<__CFURL>(u, qm::cf::kURLType);
}
} // namespace

using namespace qm::cf;

extern "C" {

CFTypeID CFURLGetTypeID(void)
{
    return kURLType;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle, Boolean isDirectory)
{
    if (!filePath)
        return nullptr;
    return makeURL(stringText(filePath), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory)
{
    if (!buffer || bufLen < 0)
        return nullptr;
    const char* s = reinterpret_cast<const char*>(buffer);
    // bufLen is an upper bound: the path ends at the first NUL if one comes sooner.
    return makeURL(std::string(s, strnlen(s, static_cast<size_t>(bufLen))), isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef u, CFStringRef pathComponent, Boolean isDirectory)
{
    std::string path = url(u)->path;
    // The root already ends in a slash, so "/" plus "b" gives "/b" and not "//b".
    if (path.empty() || path.back() != '/')
        path += '/';
    return makeURL(path + stringText(pathComponent), isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef u, CFURLPathStyle)
{
    return CFStringCreateWithCString(nullptr, url(u)->path.c_str(), kCFStringEncodingUTF8);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef u)
{
    const std::string& path = url(u)->path;
    const auto slash = path.rfind('/');
    // "/a/b.txt" gives "b.txt"; a path without a slash, and the root, are returned whole. Since
    // makeURL trimmed the end, no slash can be last except in "/".
    const std::string last = (slash == std::string::npos || path == "/") ? path : path.substr(slash + 1);
    return CFStringCreateWithCString(nullptr, last.c_str(), kCFStringEncodingUTF8);
}

Boolean CFURLHasDirectoryPath(CFURLRef u)
{
    return url(u)->isDirectory;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef u, Boolean, UInt8* buffer, CFIndex maxBufLen)
{
    const std::string& path = url(u)->path;
    // On failure the buffer is left untouched, unlike CFStringGetCString, which empties it when
    // the text does not fit.
    if (!buffer || maxBufLen <= 0 || static_cast<size_t>(maxBufLen) < path.size() + 1)
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

} // extern "C"
