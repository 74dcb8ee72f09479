#pragma once

#include "platform/dispatch/Executor.h"

#include <QtGlobal>
#include <functional>
#include <memory>

// The one-second clock of a running interview. It counts the seconds since `startClock` and, on
// its owner thread (the main thread for the shared clock), drives three hooks: every second the
// time display, every 10 seconds the metering report, and once per speech-token lifetime the
// token refresh. The hooks are plain fields that their owners set and clear; each hook captures
// its owner weakly, so the clock keeps nothing alive.
class TimerManager {
public:
    static constexpr qint64 defaultExpiresTime = 480;

    // The application's clock, on the main queue. Never released.
    static TimerManager& shared();

    // A clock whose one-second timer runs on `executor` (a manual executor in tests). The owner
    // thread is the one that may touch the clock directly; by default the constructing thread.
    explicit TimerManager(qm::Executor& executor, std::function<bool()> isOwnerThread = {});
    ~TimerManager();
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    // Starts counting from zero; the first tick comes one second later. Restarts a running clock.
    void startClock();
    // Stops counting and resets the counters; the hooks stay. From any other thread than the
    // owner's, the stop is posted to the clock's executor and happens there.
    void stopClock();
    // One second of the clock: called by the timer, callable directly.
    void tick();
    bool isRunning() const { return timer_ != nullptr; }

    qint64 elapsedSeconds = 0;
    std::function<void(qint64 seconds)> onTick;
    std::function<void()> onBillingUpdate;
    std::function<void()> onTokenRefresh;
    // The speech token's lifetime in seconds, and the elapsed seconds at which the last token
    // reply with a lifetime arrived; the refresh is due every lifetime counted from there.
    qint64 expiresTime = defaultExpiresTime;
    qint64 oldExpiresTime = 0;

private:
    void resetCounters();
    // Arms the timer for tick `n`, due `n` seconds after the start on the executor's clock, so that
    // late timers do not add up.
    void arm(qint64 n);
    void cancelTimer();

    qm::Executor& executor_;
    std::function<bool()> isOwnerThread_;
    qm::WorkItemPtr timer_;
    double startedAt_ = 0; // the executor's clock at `startClock`
    std::shared_ptr<TimerManager*> self_; // the timer's weak handle on this clock
};
