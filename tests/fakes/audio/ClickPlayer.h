#pragma once

#include "fakes/audio/ClickTrain.h"

#include <QString>
#include <atomic>
#include <thread>

namespace qm::test {

// Plays a click train on a PulseAudio server's default sink from a thread of its own, with half a
// second queued ahead and real-time priority where the system allows it, so that a busy machine
// does not leave gaps in what is played.
class ClickPlayer {
public:
    ClickPlayer(const QString& server, const ClickTrain& train);
    ~ClickPlayer();
    ClickPlayer(const ClickPlayer&) = delete;
    ClickPlayer& operator=(const ClickPlayer&) = delete;

    // Waits until everything was played; false when the player could not play (or write) it all.
    bool finish();

private:
    ClickTrain train_;
    std::thread thread_;
    std::atomic<bool> ok_{false};
};

} // namespace qm::test
