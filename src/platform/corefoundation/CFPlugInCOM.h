#pragma once
// The small COM-style vocabulary of plug-in interfaces: result codes, reference counting and the
// IUnknown interface identifier.

#include "platform/corefoundation/CFUUID.h"

QM_CF_EXTERN_C_BEGIN

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)

#define IUnknownUUID                                                                                                   \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00,  \
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

QM_CF_EXTERN_C_END
