#pragma once

#include "platform/corefoundation/CFBase.h"

QM_CF_EXTERN_C_BEGIN

typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;

// Only the identity of the call-backs matters: with the CF-type call-backs keys and values are
// retained and compared with CFEqual; with NULL they are held as they are and compared by address.
typedef struct {
    CFIndex version;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
} CFDictionaryValueCallBacks;
QM_CF_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
QM_CF_EXPORT extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
QM_CF_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

QM_CF_EXPORT CFTypeID CFDictionaryGetTypeID(void);
QM_CF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                                CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                const CFDictionaryValueCallBacks* valueCallBacks);
QM_CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                              const CFDictionaryKeyCallBacks* keyCallBacks,
                                                              const CFDictionaryValueCallBacks* valueCallBacks);
QM_CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                                  CFDictionaryRef dict);
QM_CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// The value for `key` (not retained for the caller), or NULL.
QM_CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
QM_CF_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value);
QM_CF_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key);
// Fills the arrays (each may be NULL) with CFDictionaryGetCount entries, in insertion order.
QM_CF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);
// Sets or replaces the value for `key`.
QM_CF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
// Adds the pair only if `key` is not present yet.
QM_CF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value);
QM_CF_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
QM_CF_EXPORT void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict);

QM_CF_EXTERN_C_END
