/*
 * Queues failures and gives each out once, the oldest match first, so that a server call can
 * return the queued status in place of its work.
 */
#include "platform/audioserver/ServerFaults.h"

#include <algorithm>

namespace qm {

void ServerFaults::failNextSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus status)
{
    sets_.push_back({objectID, selector, status});
}

bool ServerFaults::takeSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus& status)
{
    // Faults that do not match stay queued: with {5, A} before {0, A}, a set of A on object 7
    // takes the second.
    const auto it = std::find_if(sets_.begin(), sets_.end(), [&](const SetFault& f) {
        return (f.objectID == 0 || f.objectID == objectID) && f.selector == selector;
    });
    if (it == sets_.end())
        return false;
    status = it->status;
    sets_.erase(it);
    return true;
}

bool ServerFaults::takeFirst(std::vector<OSStatus>& faults, OSStatus& status)
{
    if (faults.empty())
        return false;
    status = faults.front();
    faults.erase(faults.begin());
    return true;
}

} // namespace qm
