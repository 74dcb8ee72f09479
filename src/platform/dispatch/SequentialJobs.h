#pragma once

#include <deque>
#include <functional>

namespace qm {

// Jobs that finish some time after they start (each calls the `finished` it is given), started one
// at a time in the order they were added, each once the one before it has finished: so that they
// take effect in that order, whatever does the work behind them. Not thread-safe: one thread adds
// the jobs and finishes them.
class SequentialJobs {
public:
    using Job = std::function<void(std::function<void()> finished)>;

    // Queues `job` behind those added before; starts it at once when none is running.
    void add(Job job);
    // Drops the jobs still waiting and forgets the one running (for a thread that stopped).
    void clear();

    bool running() const { return running_; }
    int waiting() const { return int(waiting_.size()); }

private:
    void startNext();

    std::deque<Job> waiting_;
    bool running_ = false;
};

} // namespace qm
