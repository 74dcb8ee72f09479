#pragma once

#include "platform/dispatch/Executor.h"

#include <functional>
#include <memory>

// A fade or other short animation stepped on an executor: the value runs from `from` to `to` over
// `seconds` in small steps, then `done` runs once. On the main queue it animates in real time; on
// a manual executor in tests and screenshots it moves with virtual time, so its end is exact.
// The handle cancels it (neither further values nor `done`); dropping the handle does not.
// Main thread only; the caller guards the lifetime of what its callbacks touch.
class ExecutorAnimation {
public:
    static constexpr double stepSeconds = 1.0 / 50;

    static std::shared_ptr<ExecutorAnimation> start(qm::Executor& executor, double seconds, double from,
                                                    double to, std::function<void(double)> onValue,
                                                    std::function<void()> done = {});
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }

private:
    void step(const std::shared_ptr<ExecutorAnimation>& self, int index);

    qm::Executor* executor_ = nullptr;
    int steps_ = 1;
    double from_ = 0;
    double to_ = 0;
    std::function<void(double)> onValue_;
    std::function<void()> done_;
    bool cancelled_ = false;
    bool finished_ = false;
};
