#pragma once
// The host clock: a monotonic tick counter and the time base that converts ticks to nanoseconds
// (nanoseconds = ticks * numer / denom). Tests put a fake time base and a hand-driven clock in place;
// the setting is process-wide, so it reaches the plug-in modules too.

#include "platform/corefoundation/CFBase.h"

QM_CF_EXTERN_C_BEGIN

typedef struct {
    UInt32 numer;
    UInt32 denom;
} mach_timebase_info_data_t;
typedef mach_timebase_info_data_t* mach_timebase_info_t;

QM_CF_EXPORT UInt64 mach_absolute_time(void);
// Fills `info`; returns 0.
QM_CF_EXPORT int mach_timebase_info(mach_timebase_info_t info);

QM_CF_EXTERN_C_END

#ifdef __cplusplus
#include <cstdint>

namespace qm::ca {

// Sets the time base reported to everyone. The real clock then counts ticks of this base.
QM_CF_EXPORT void setHostTimeBase(uint32_t numer, uint32_t denom);
// Switches to a clock that moves only when told, starting at `ticks`.
QM_CF_EXPORT void setManualHostTime(uint64_t ticks);
QM_CF_EXPORT void advanceManualHostTime(uint64_t ticks);
// Back to the monotonic clock and the 1/1 time base.
QM_CF_EXPORT void resetHostClock();

} // namespace qm::ca
#endif
