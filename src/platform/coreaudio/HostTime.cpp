/*
 * Serves one process-wide clock from four atomics: the time base, a manual flag and a manual tick
 * count. Reads return the manual count while the flag is set and otherwise scale the monotonic
 * clock by the time base. Setting a manual time enters manual mode, and the reset leaves it.
 */
#include "platform/coreaudio/HostTime.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t> gNumer{1};
std::atomic<uint32_t> gDenom{1};
std::atomic<bool> gManual{false};
std::atomic<uint64_t> gManualTicks{0};

uint64_t monotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
} // namespace

extern "C" {

UInt64 mach_absolute_time(void)
{
    if (gManual.load(std::memory_order_acquire))
        return gManualTicks.load(std::memory_order_acquire);
    const unsigned __int128 ns = monotonicNanoseconds();
    const uint32_t numer = gNumer.load(std::memory_order_relaxed);
    // Inverts ticks * numer / denom: with a base of 125/3, 1000 ns give 1000 * 3 / 125 = 24 ticks.
    // The 128-bit product cannot overflow, and a zero numer divides by 1.
    return static_cast<UInt64>(ns * gDenom.load(std::memory_order_relaxed) / (numer ? numer : 1));
}

int mach_timebase_info(mach_timebase_info_t info)
{
    if (info) {
        info->numer = gNumer.load(std::memory_order_relaxed);
        info->denom = gDenom.load(std::memory_order_relaxed);
    }
    return 0;
}

} // extern "C"

namespace qm::ca {

void setHostTimeBase(uint32_t numer, uint32_t denom)
{
    // A zero in the time base is allowed here on purpose: the driver must cope with what it is told.
    gNumer.store(numer, std::memory_order_relaxed);
    gDenom.store(denom, std::memory_order_relaxed);
}

void setManualHostTime(uint64_t ticks)
{
    // The ticks go first, so a reader that sees the flag set also sees them.
    gManualTicks.store(ticks, std::memory_order_release);
    gManual.store(true, std::memory_order_release);
}

void advanceManualHostTime(uint64_t ticks)
{
    gManualTicks.fetch_add(ticks, std::memory_order_acq_rel);
}

void resetHostClock()
{
    gManual.store(false, std::memory_order_release);
    setHostTimeBase(1, 1);
}

} // namespace qm::ca
