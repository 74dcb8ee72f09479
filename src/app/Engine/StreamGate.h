#pragma once

#include <QtGlobal>
#include <deque>
#include <functional>
#include <mutex>

// Lets a few answer transfers run at once and queues the rest. A backend that stalls would
// otherwise see one more connection for every new question on top of the stalled ones. When a
// place frees, the newest waiting entry takes it: in an interview the question just asked matters
// more than the ones that have waited behind a stall.
//
// Thread-safe. The start of a waiting entry runs on the thread that frees its place, outside the
// gate's lock.
class StreamGate {
public:
    static constexpr int limit = 3;
    using Ticket = quint64;

    StreamGate() = default;
    StreamGate(const StreamGate&) = delete;
    StreamGate& operator=(const StreamGate&) = delete;

    // The gate every answer client uses.
    static StreamGate& shared();

    // Takes a place when one is free and returns true: the caller starts at once. Otherwise the
    // entry waits, ahead of every earlier one, and `startLater` runs once a place is handed to it.
    bool enter(Ticket& ticket, std::function<void()> startLater);
    // Takes a waiting entry out of the queue; false when its place was handed over already.
    bool withdraw(Ticket ticket);
    // A started entry is done (or gives its place up): the place goes to the newest waiting
    // entry, if any.
    void leave();

private:
    struct Waiting {
        Ticket ticket;
        std::function<void()> start;
    };

    std::mutex mutex_;
    int running_ = 0;
    Ticket nextTicket_ = 1;
    std::deque<Waiting> waiting_;
};
