/*
 * Runs a value from start to end by scheduling every step on the executor up front. Cancelling
 * does not remove the scheduled steps; they still run but return at once.
 */
#include "app/Tools/ExecutorAnimation.h"

#include <cmath>

std::shared_ptr<ExecutorAnimation> ExecutorAnimation::start(qm::Executor& executor, double seconds, double from,
                                                            double to, std::function<void(double)> onValue,
                                                            std::function<void()> done)
{
    auto animation = std::make_shared<ExecutorAnimation>();
    animation->executor_ = &executor;
    // 0.3 seconds gives 15 steps. At least one step remains for a zero duration, so the division
    // below is valid and the end value still arrives.
    animation->steps_ = std::max(1, int(std::lround(seconds / stepSeconds)));
    animation->from_ = from;
    animation->to_ = to;
    animation->onValue_ = std::move(onValue);
    animation->done_ = std::move(done);
    if (animation->onValue_)
        animation->onValue_(from);
    const double interval = seconds / animation->steps_;
    // Each step keeps the animation alive until it has run; a cancelled one stops at its next step.
    for (int i = 1; i <= animation->steps_; ++i) {
        executor.after(interval * i, [animation, i] { animation->step(animation, i); });
    }
    return animation;
}

void ExecutorAnimation::step(const std::shared_ptr<ExecutorAnimation>&, int index)
{
    if (cancelled_ || finished_)
        return;
    const double t = double(index) / steps_;
    if (onValue_)
        onValue_(from_ + (to_ - from_) * t);
    if (index == steps_) {
        // Marked finished and moved out before the call, so `done` sees a finished animation and
        // its captures are released afterwards.
        finished_ = true;
        if (done_) {
            auto done = std::move(done_);
            done();
        }
    }
}
