#pragma once

#include <QList>
#include <chrono>

namespace qm {

class Executor;

// How a recognition rides out failures that pass by themselves: a connection reset or lost, a
// close with an error code, a connect that is refused, times out or meets a 5xx, or a service that
// stops answering. Each such failure is followed by a new connection after a pause; only when the
// failures go on is the recognition cancelled.
struct SpeechConnectionLimits {
    // While audio is being sent, or a connection is being made, the service saying nothing for
    // this long counts as a failed connection. It answers within seconds when audio flows.
    std::chrono::milliseconds stallTimeout{12000};
    // The pauses before the reconnections of one spell of failures, in order; the last one repeats.
    QList<std::chrono::milliseconds> backoff{std::chrono::milliseconds{500}, std::chrono::milliseconds{1000},
                                             std::chrono::milliseconds{2000}, std::chrono::milliseconds{4000},
                                             std::chrono::milliseconds{8000}};
    // A spell of failures ends when a connection has audio confirmed by the service. Within one,
    // at most `maxReconnections` reconnections are made, and none after `reconnectWindow` from the
    // spell's start: its first failure, or, when that failure is a stall, the moment the service
    // went silent. So a service that falls silent and then refuses every new connection is given
    // up as soon as one that resets every connection, instead of a whole stall time-out later.
    // The window is as long as the pauses of a whole budget.
    int maxReconnections = 5;
    std::chrono::milliseconds reconnectWindow{15500};
    // Where the pauses, the stall watch and the spell are timed: by default the connection's own
    // thread's timers and the steady clock. A test passes a manual executor to run the schedule on
    // virtual time; what it runs is handed to the connection's thread.
    Executor* clock = nullptr;
};

} // namespace qm
