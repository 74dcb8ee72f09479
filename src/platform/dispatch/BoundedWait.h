#pragma once

#include <functional>
#include <vector>

namespace qm {

class Executor;

// Asks several parties to finish something and goes on once each has said it is done or a time
// limit has passed, whichever comes first: a quit waits so for the final metering report, and so
// does a forced logout.
//
// Each participant is called in order with its own `done`, which it calls once, at once or later,
// on the executor's thread. `then` runs exactly once: inside `waitForAll` when every participant
// was done at once, otherwise from the last `done` or from the executor when `seconds` have passed.
void waitForAll(Executor& executor, double seconds,
                const std::vector<std::function<void(std::function<void()> done)>>& participants,
                std::function<void()> then);

} // namespace qm
