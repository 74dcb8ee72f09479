/*
 * Each job gets a callback that clears the running flag and starts the next one, so completion
 * drives the queue.
 */
#include "platform/dispatch/SequentialJobs.h"

namespace qm {

void SequentialJobs::add(Job job)
{
    waiting_.push_back(std::move(job));
    startNext();
}

void SequentialJobs::clear()
{
    waiting_.clear();
    running_ = false;
}

void SequentialJobs::startNext()
{
    if (running_ || waiting_.empty())
        return;
    // Set before the call, because a job may finish at once and re-enter startNext.
    running_ = true;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    job([this] {
        running_ = false;
        startNext();
    });
}

} // namespace qm
