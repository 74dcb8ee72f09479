#pragma once

#include "platform/corefoundation/CFBase.h"

QM_CF_EXTERN_C_BEGIN

typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFNumber* CFNumberRef;

QM_CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
QM_CF_EXPORT extern const CFBooleanRef kCFBooleanTrue;
QM_CF_EXPORT extern const CFBooleanRef kCFBooleanFalse;
QM_CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14
};

QM_CF_EXPORT CFTypeID CFNumberGetTypeID(void);
// NULL for an unknown type or a NULL value pointer.
QM_CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
// Converts to `type`; returns false when the conversion loses information (the value is still written).
QM_CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);
QM_CF_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
QM_CF_EXPORT CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void* context);

QM_CF_EXTERN_C_END
