#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <functional>
#include <mutex>
#include <vector>

namespace qm {

// The audio server's lock and the listeners of its objects' properties. Changes are announced
// while the lock is held and reach the listeners only when the outermost `Scope` lets the lock go,
// on the thread that made the change, so that a listener may call the server again.
//
// Owned by the `AudioServer`; every other part of the server works inside a `Scope` of it.
class ServerListeners {
public:
    using Listener = std::function<void(AudioObjectID objectID, const std::vector<AudioObjectPropertyAddress>&)>;

    // Holds the server's lock; nests.
    class Scope {
    public:
        explicit Scope(ServerListeners& listeners);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ServerListeners& l_;
    };

    // With the lock held.
    UInt32 add(AudioObjectID objectID, const AudioObjectPropertyAddress& address, Listener fn);
    void remove(UInt32 listenerID);
    // Drops every listener and every change not yet announced: nobody hears of a server going away.
    void clear();
    void announce(AudioObjectID objectID, std::vector<AudioObjectPropertyAddress> addresses);

private:
    struct Entry {
        UInt32 id;
        AudioObjectID objectID;
        AudioObjectPropertyAddress address;
        Listener fn;
    };
    using Notices = std::vector<std::pair<AudioObjectID, std::vector<AudioObjectPropertyAddress>>>;

    std::recursive_mutex mutex_;
    int depth_ = 0;   // nesting of Scope
    Notices pending_; // announced when the outermost Scope ends
    UInt32 nextID_ = 1;
    std::vector<Entry> entries_;
};

} // namespace qm
