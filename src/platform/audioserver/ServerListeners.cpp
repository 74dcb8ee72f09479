/*
 * Guards the server with one recursive lock and delivers property changes after letting it go.
 * Announcing only queues a change; the end of the outermost Scope takes the queue and a copy of
 * the listeners, unlocks, then calls the listeners whose object and address match.
 */
#include "platform/audioserver/ServerListeners.h"

#include <algorithm>

namespace qm {

namespace {
bool matches(const AudioObjectPropertyAddress& want, const AudioObjectPropertyAddress& got)
{
    return (want.mSelector == kAudioObjectPropertyScopeWildcard || want.mSelector == got.mSelector)
        && (want.mScope == kAudioObjectPropertyScopeWildcard || want.mScope == got.mScope);
}
} // namespace

ServerListeners::Scope::Scope(ServerListeners& listeners) : l_(listeners)
{
    l_.mutex_.lock();
    ++l_.depth_;
}

ServerListeners::Scope::~Scope()
{
    Notices notices;
    std::vector<Entry> entries;
    // Counted down before the unlock, because the lock guards depth_. An inner Scope that ends at
    // depth 2 leaves 1, so the changes stay queued for the outer one.
    if (--l_.depth_ == 0 && !l_.pending_.empty()) {
        notices.swap(l_.pending_);
        // Copied, since a listener may add or remove listeners while the loop below runs.
        entries = l_.entries_;
    }
    l_.mutex_.unlock();
    for (const auto& [objectID, addresses] : notices)
        for (const auto& e : entries) {
            if (e.objectID != objectID)
                continue;
            std::vector<AudioObjectPropertyAddress> hit;
            for (const auto& a : addresses)
                if (matches(e.address, a))
                    hit.push_back(a);
            if (!hit.empty())
                e.fn(objectID, hit);
        }
}

UInt32 ServerListeners::add(AudioObjectID objectID, const AudioObjectPropertyAddress& address, Listener fn)
{
    const UInt32 id = nextID_++;
    entries_.push_back({id, objectID, address, std::move(fn)});
    return id;
}

void ServerListeners::remove(UInt32 listenerID)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == listenerID; }),
                   entries_.end());
}

void ServerListeners::clear()
{
    entries_.clear();
    pending_.clear();
}

void ServerListeners::announce(AudioObjectID objectID, std::vector<AudioObjectPropertyAddress> addresses)
{
    if (!addresses.empty())
        pending_.emplace_back(objectID, std::move(addresses));
}

} // namespace qm
