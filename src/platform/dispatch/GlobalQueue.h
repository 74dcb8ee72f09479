#pragma once

#include "platform/dispatch/ThreadQueue.h"

namespace qm {

// The process-wide concurrent queue for background work.
class GlobalQueue {
public:
    static ThreadQueue& shared();
};

} // namespace qm
