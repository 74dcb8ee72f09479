#pragma once

#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFURL.h"

QM_CF_EXTERN_C_BEGIN

// A bundle is a folder "<name>.<ext>/Contents/" holding the info file "Info.json" (a JSON object:
// the info dictionary), the resources in "Resources/" and the executable module in "Linux/".
// Bundles that are alive are found by identifier; the host creates them, and a bundle leaves the
// registry with its last release.
typedef struct __CFBundle* CFBundleRef;

QM_CF_EXPORT extern const CFStringRef kCFBundleIdentifierKey;     // "CFBundleIdentifier"
QM_CF_EXPORT extern const CFStringRef kCFBundleVersionKey;        // "CFBundleVersion"
QM_CF_EXPORT extern const CFStringRef kCFBundleExecutableKey;     // "CFBundleExecutable"
QM_CF_EXPORT extern const CFStringRef kCFBundleNameKey;           // "CFBundleName"

QM_CF_EXPORT CFTypeID CFBundleGetTypeID(void);
// Reads the bundle at `bundleURL` and registers it. NULL when the folder or its info file is
// missing or unreadable, or the info has no string identifier. A bundle already alive at the
// same path is returned retained.
QM_CF_EXPORT CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// The alive bundle with this identifier (not retained for the caller), or NULL.
QM_CF_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
QM_CF_EXPORT CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
QM_CF_EXPORT CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
QM_CF_EXPORT CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
QM_CF_EXPORT CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// "Contents/Linux/<CFBundleExecutable>.so"; NULL when the info names no executable.
QM_CF_EXPORT CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
// The file "Contents/Resources/[subDir/]name[.type]" if it exists, else NULL.
QM_CF_EXPORT CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                              CFStringRef subDirName);

QM_CF_EXTERN_C_END
