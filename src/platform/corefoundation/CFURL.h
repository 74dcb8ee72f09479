#pragma once

#include "platform/corefoundation/CFString.h"

QM_CF_EXTERN_C_BEGIN

// File URLs only: a URL here is an absolute or relative POSIX path.
typedef const struct __CFURL* CFURLRef;
typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0 };

QM_CF_EXPORT CFTypeID CFURLGetTypeID(void);
QM_CF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                    CFURLPathStyle pathStyle, Boolean isDirectory);
QM_CF_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer,
                                                              CFIndex bufLen, Boolean isDirectory);
QM_CF_EXPORT CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url,
                                                            CFStringRef pathComponent, Boolean isDirectory);
QM_CF_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
QM_CF_EXPORT CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
QM_CF_EXPORT Boolean CFURLHasDirectoryPath(CFURLRef url);
// Writes the NUL-terminated path; false when it does not fit into maxBufLen bytes.
QM_CF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                      CFIndex maxBufLen);

QM_CF_EXTERN_C_END
