/*
 * Asks every participant in turn and runs `then` once, when all have reported or when `seconds`
 * have passed, whichever comes first. The shared `Round` lives as long as a callback holds it, so
 * late reports find it valid and change nothing. Nothing here locks, so reports and the deadline
 * must not run concurrently.
 */
#include "platform/dispatch/BoundedWait.h"

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/WorkItem.h"

#include <memory>
#include <utility>

namespace qm {

namespace {
struct Round {
    int waiting = 0;
    bool finished = false;
    std::function<void()> then;
    WorkItemPtr deadline;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (deadline)
            deadline->cancel();
        // Moved out first, so what `then` captured is released after the call even if a
        // participant keeps its `done`.
        std::exchange(then, {})();
    }
};
} // namespace

void waitForAll(Executor& executor, double seconds,
                const std::vector<std::function<void(std::function<void()> done)>>& participants,
                std::function<void()> then)
{
    auto round = std::make_shared<Round>();
    round->then = then ? std::move(then) : [] {};
    // Counted before anyone is called: a participant that is done at once must not end the round
    // while others are still to be asked.
    round->waiting = int(participants.size()) + 1;
    round->deadline = executor.after(seconds, [round] { round->finish(); });
    for (const auto& participant : participants) {
        // One flag per participant, so a repeated report is not counted for another.
        auto called = std::make_shared<bool>(false);
        std::function<void()> done = [round, called] {
            if (*called)
                return;
            *called = true;
            if (--round->waiting == 0)
                round->finish();
        };
        if (participant)
            participant(done);
        else
            done();
    }
    // Gives back the extra count: with two participants done at once, 3 has fallen to 1 and ends
    // here.
    if (--round->waiting == 0)
        round->finish();
}

} // namespace qm
