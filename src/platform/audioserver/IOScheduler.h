#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

// Runs the IO cycles of the running devices. In the application every running device has a
// real-time thread of its own that sleeps until its next cycle is due; in tests nothing runs by
// itself and `runCycles` moves a fake clock from one cycle to the next.
class IOScheduler {
public:
    // One running device, as the scheduler sees it.
    class Participant {
    public:
        virtual ~Participant() = default;
        // Host time at which the next cycle is due.
        virtual std::uint64_t nextCycleHostTime() = 0;
        virtual void runCycle() = 0;
        // Called on the device's thread when it starts and before it ends (threads only).
        virtual void threadStarted() {}
        virtual void threadEnding() {}
    };

    // The host clock: its time in ticks, how long a tick lasts, and (manual mode) a way to set it.
    struct Clock {
        std::function<std::uint64_t()> now;
        std::function<double(double ticks)> ticksToNanos;
        std::function<void(std::uint64_t)> setNow; // manual mode only
    };

    enum class Mode { Threads, Manual };

    IOScheduler(Mode mode, Clock clock);
    ~IOScheduler();
    IOScheduler(const IOScheduler&) = delete;
    IOScheduler& operator=(const IOScheduler&) = delete;

    Mode mode() const { return mode_; }

    // Starts cycling `p` (a thread of its own in Threads mode). `p` must outlive its removal.
    void add(Participant* p);
    // Stops cycling `p`; returns once no cycle of it is running. Never call from `p`'s own cycle.
    void remove(Participant* p);

    // Holds `p`'s cycles until `resume`; returns once no cycle of it is running. The device's IO
    // stays started meanwhile. Calls nest: each suspend needs its resume.
    void suspend(Participant* p);
    void resume(Participant* p);

    // Manual mode: every participant present now runs `n` cycles, in the order their cycles fall
    // due, the clock being moved forward to each cycle's time. Returns the cycles run.
    int runCycles(int n);

    // Number of cycles run so far for `p` (0 when unknown).
    std::uint64_t cyclesRun(Participant* p) const;

private:
    struct Runner {
        Participant* participant = nullptr;
        std::mutex mutex;
        std::condition_variable cv;
        int suspended = 0;
        bool inCycle = false;
        bool stopping = false;
        std::uint64_t cycles = 0;
        std::thread thread;
    };
    std::shared_ptr<Runner> find(Participant* p) const;
    void threadMain(const std::shared_ptr<Runner>& r);
    // Runs one cycle unless suspended or stopping; false when it did not run.
    bool runOne(Runner& r);

    Mode mode_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Runner>> runners_;
};

} // namespace qm
