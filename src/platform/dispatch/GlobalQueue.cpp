/*
 * Builds one shared worker queue on first use, limited by the hardware thread count: 0 (unknown)
 * gives 2, 16 gives 8.
 */
#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <thread>

namespace qm {

ThreadQueue& GlobalQueue::shared()
{
    static ThreadQueue queue("global", static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
    return queue;
}

} // namespace qm
