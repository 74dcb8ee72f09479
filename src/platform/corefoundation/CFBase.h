#pragma once
// Reference-counted value layer shared by the audio server, the application and the driver plug-ins.
// One shared library, so that every loaded module sees one set of type ids and one object registry.
// The API is C so that plug-in modules can use it across the module boundary.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QM_CF_EXTERN_C_BEGIN extern "C" {
#define QM_CF_EXTERN_C_END }
#else
#define QM_CF_EXTERN_C_BEGIN
#define QM_CF_EXTERN_C_END
#endif

#define QM_CF_EXPORT __attribute__((visibility("default")))

QM_CF_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef UInt32 FourCharCode;
typedef SInt32 OSStatus;

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;

typedef const void* CFTypeRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

typedef enum {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
} CFComparisonResult;

// Allocators are accepted everywhere and ignored: every object comes from the C++ heap.
#define kCFAllocatorDefault ((CFAllocatorRef)0)

// Retains `cf` and returns it. Aborts on NULL or on an object that is not alive.
QM_CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
// Releases `cf`, freeing it with its last reference. Aborts on NULL or on a release too many.
QM_CF_EXPORT void CFRelease(CFTypeRef cf);
QM_CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
QM_CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
// Value equality for objects of the same type (strings by text, numbers by value, ...).
QM_CF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
QM_CF_EXPORT CFHashCode CFHash(CFTypeRef cf);

// Number of objects alive now (constant objects are not counted), for leak checks in tests.
QM_CF_EXPORT CFIndex qm_CFLiveObjectCount(void);
// True when `cf` is an object of this layer that is alive (or constant).
QM_CF_EXPORT Boolean qm_CFIsValidObject(CFTypeRef cf);

QM_CF_EXTERN_C_END
