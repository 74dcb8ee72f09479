#pragma once

#include "platform/corefoundation/CFBase.h"

QM_CF_EXTERN_C_BEGIN

typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;

// Only the identity of the call-backs matters: with kCFTypeArrayCallBacks the array retains its
// values, with NULL it holds them without retaining.
typedef struct {
    CFIndex version;
} CFArrayCallBacks;
QM_CF_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;

QM_CF_EXPORT CFTypeID CFArrayGetTypeID(void);
QM_CF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                      const CFArrayCallBacks* callBacks);
QM_CF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                    const CFArrayCallBacks* callBacks);
QM_CF_EXPORT CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFArrayRef array);
QM_CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
// Aborts on an index outside the array.
QM_CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
QM_CF_EXPORT Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value);
QM_CF_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
QM_CF_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
QM_CF_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index);
QM_CF_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef array);

QM_CF_EXTERN_C_END
