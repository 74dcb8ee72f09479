#pragma once
// The default-priority global queue that plug-ins defer work to (announcements, configuration-change
// requests). Built in: one worker thread with delayed work. The audio server or a test puts its
// own executor in place, e.g. a qm::ManualExecutor so that nothing runs until the test says so.

#include "platform/corefoundation/CFBase.h"

#include <functional>

namespace qm {
class Executor;
}

namespace qm::ca {

QM_CF_EXPORT void dispatchAsync(std::function<void()> fn);
QM_CF_EXPORT void dispatchAfter(double seconds, std::function<void()> fn);

// Work queued from now on goes to `executor` (not owned; nullptr brings back the built-in queue).
// Work already queued stays where it is.
QM_CF_EXPORT void setGlobalQueue(qm::Executor* executor);

// Waits until nothing queued through this layer is waiting or running, delayed work included, or
// until `timeoutSeconds` have passed; returns whether it got there. For unloading a plug-in whose
// code the queued work would call. Not from queued work itself, and not while the queue is a manual
// executor that only the waiting thread runs (run that executor instead).
QM_CF_EXPORT bool drainGlobalQueue(double timeoutSeconds);

} // namespace qm::ca
