/*
 * Tries real-time scheduling for the calling thread and falls back to a lower nice value.
 */
#include "platform/audioserver/ThreadPriority.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm {

bool ThreadPriority::raise(Level level)
{
    sched_param param{};
    // With a minimum of 1, the levels give priorities 1, 2 and 3.
    param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO)) + static_cast<int>(level) - 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return true;
    // No real-time privilege: the lowest nice value this thread may take (RLIMIT_NICE), at most -10.
    rlimit limit{};
    int nice = 0;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nice = 20 - static_cast<int>(limit.rlim_cur);
    else if (limit.rlim_cur == RLIM_INFINITY)
        nice = -10;
    nice = std::max(nice, -10);
    if (nice < 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    return false;
}

} // namespace qm
