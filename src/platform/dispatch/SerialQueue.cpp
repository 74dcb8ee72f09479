/*
 * Posts the function by reference and blocks on a future, which keeps the captured locals alive
 * until it has run.
 */
#include "platform/dispatch/SerialQueue.h"

#include <future>

namespace qm {

void SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        fn();
        done.set_value();
    });
    finished.wait();
}

} // namespace qm
