#pragma once

#include <functional>

namespace qm {

// Runs the current thread's Qt event loop until a condition holds (tests of clients that deliver
// their results through the event loop). Wakes at least every few milliseconds to re-check.
class EventPump {
public:
    // True when `condition` held before `timeoutMs` passed.
    static bool until(const std::function<bool()>& condition, int timeoutMs = 5000);
    // Processes the events that are due now, without waiting.
    static void flush();
};

} // namespace qm
