#pragma once

#include "platform/corefoundation/CFBase.h"

#include <stdarg.h>

QM_CF_EXTERN_C_BEGIN

typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef UInt32 CFStringEncoding;
typedef CFOptionFlags CFStringCompareFlags;

enum {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100
};
enum { kCFCompareCaseInsensitive = 1 };

QM_CF_EXPORT CFTypeID CFStringGetTypeID(void);

// A constant string: made once per text, never freed, not counted as a live object.
QM_CF_EXPORT CFStringRef qm_CFStringMakeConstant(const char* cStr);
#define CFSTR(text) qm_CFStringMakeConstant("" text "")

QM_CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
QM_CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                                 CFStringEncoding encoding, Boolean isExternalRepresentation);
QM_CF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
// printf-style formatting (%d %i %u %x %s %f %g %c %p %% with flags, width, precision and h/l/ll/z/q
// length modifiers) plus %@ for any object of this layer. `formatOptions` is ignored.
QM_CF_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFTypeRef formatOptions, CFStringRef format, ...);
QM_CF_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc, CFTypeRef formatOptions,
                                                              CFStringRef format, va_list arguments);

// Length in UTF-16 units.
QM_CF_EXPORT CFIndex CFStringGetLength(CFStringRef str);
// Copies the text with its terminating NUL; false (and an empty buffer) when it does not fit.
QM_CF_EXPORT Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The NUL-terminated UTF-8 text, valid as long as the string lives.
QM_CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
QM_CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
QM_CF_EXPORT CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
QM_CF_EXPORT Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);

// A new string describing any object (its text for a string, its value for a number, ...).
QM_CF_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);

QM_CF_EXTERN_C_END
