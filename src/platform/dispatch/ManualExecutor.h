#pragma once

#include "platform/dispatch/Executor.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace qm {

// An executor on virtual time for tests: nothing runs until the test says so, and delays of
// seconds or minutes pass instantly. Work may be queued from any thread.
class ManualExecutor final : public Executor {
public:
    void async(std::function<void()> fn) override;
    WorkItemPtr after(double seconds, std::function<void()> fn) override;

    // Runs everything that is due now, including work queued by that work. Returns how many ran.
    int runPending();

    // Moves virtual time forward, running each item at its own time, in order.
    void advance(double seconds);

    double now() const override;
    // Items still queued (cancelled ones included until their time comes).
    std::size_t pendingCount() const;

private:
    struct Entry {
        double due;
        std::uint64_t seq;
        WorkItemPtr item;
    };
    bool popDue(double limit, Entry& out);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    double now_ = 0;
    std::uint64_t seq_ = 0;
};

} // namespace qm
