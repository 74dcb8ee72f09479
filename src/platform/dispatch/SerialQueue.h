#pragma once

#include "platform/dispatch/ThreadQueue.h"

namespace qm {

// A named queue that runs its work one item at a time, in order, on its own thread.
class SerialQueue final : public ThreadQueue {
public:
    explicit SerialQueue(std::string name) : ThreadQueue(std::move(name), 1) {}

    // Runs `fn` on the queue and waits for it. Called from the queue itself, it runs at once
    // (waiting would never end).
    void sync(const std::function<void()>& fn);

    template <typename T>
    T syncValue(const std::function<T()>& fn)
    {
        T value{};
        sync([&] { value = fn(); });
        return value;
    }
};

} // namespace qm
