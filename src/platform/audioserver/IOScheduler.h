#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

// Runs the IO cycles of the running devices. In the application one real-time thread runs every
// running device's cycles in the order they fall due, sleeping until the next one (devices on one
// clock fall due together and share a wake-up); in tests nothing runs by itself and `runCycles`
// moves a fake clock from one cycle to the next.
//
// A cycle that comes late is not skipped: the cycles that fell due meanwhile run back to back until
// the device is on time again. A cycle whose input has not arrived yet (the desktop's stream came
// late) waits for it, up to `kMaxInputWait`; the cycles of the other devices wait with it, so that
// a device that reads what another one writes (a loopback) never runs ahead of the writer.
//
// Input that arrives runs the cycles it completes at once, on the thread that delivered it: every
// wake-up of a thread costs more than the cycle itself, so the desktop's sound thread, awake anyway
// for each piece it delivers, does the work of the IO thread. While deliveries keep the cycles
// going, the IO thread only watches, waking now and then (`kWatchInterval`) to take over the
// cycles that a producer which stopped left behind.
class IOScheduler {
public:
    // One running device, as the scheduler sees it.
    class Participant {
    public:
        virtual ~Participant() = default;
        // Host time at which the next cycle is due.
        virtual std::uint64_t nextCycleHostTime() = 0;
        virtual void runCycle() = 0;
        // True while the input of the cycle that is due has not arrived yet (it is late, not
        // gone): the scheduler waits for `inputArrived` before it runs the cycle.
        virtual bool waitingForInput() { return false; }
        // The earliest host time at which the next cycle may run when its input is already there
        // (at most a cycle before it is due): a delivery that completes it runs it at once.
        virtual std::uint64_t earliestCycleHostTime() { return nextCycleHostTime(); }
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

    // Starts cycling `p` (on the IO thread in Threads mode). `p` must outlive its removal.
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

    // Producers of input call this when they have delivered: the cycles that the delivery completes
    // run on the caller's thread before it returns (unless the IO thread is running cycles just
    // then), and an IO thread waiting for the input wakes. Callable from any thread that holds no
    // lock a cycle takes.
    static void inputArrived();
    // How long a cycle waits for input that is late before it runs without it (silence in its place).
    // A producer that stalls for less than this loses nothing: what it delivers at once when it is
    // back runs the cycles that waited, back to back. So it is as long as it can be while what
    // piles up fits the producers' buffers (the desktop devices hold four seconds): a starved
    // sound server on a busy machine stalls for seconds.
    static constexpr double kMaxInputWait = 3.5; // seconds
    // While producers run the cycles, how often the IO thread looks whether they still do.
    static constexpr double kWatchInterval = 0.2; // seconds

private:
    struct Runner {
        Participant* participant = nullptr;
        std::mutex mutex;
        std::condition_variable cv;
        int suspended = 0;
        bool inCycle = false;
        bool stopping = false;
        std::uint64_t cycles = 0;
    };
    std::shared_ptr<Runner> find(Participant* p) const;
    // Something the IO thread must look at again (a participant added, removed, held or let go).
    void changed();
    void threadMain();
    // Marks `r` busy (false when it is held or stopping) and not busy again.
    static bool enter(Runner& r);
    static void leave(Runner& r, bool ranCycle);
    static std::uint64_t cyclesOf(Runner& r);
    // Waits (IO thread) until input arrives after `seen`, or until `deadline` (host time).
    void waitForInput(std::uint64_t seen, std::uint64_t deadline);
    // Runs one cycle unless suspended or stopping; false when it did not run.
    bool runOne(Runner& r);
    // On a producer's thread: runs the cycles that are due, or may run early, and have their input.
    void runDelivered();
    // The running participant whose cycle falls due first (null when none); its due and earliest
    // host times. Call with `cycling_` held.
    std::shared_ptr<Runner> firstDue(const std::vector<std::shared_ptr<Runner>>& all, std::uint64_t& due,
                                     std::uint64_t& earliest);

    Mode mode_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Runner>> runners_;
    std::condition_variable wake_; // with mutex_
    std::uint64_t generation_ = 0; // counts changes
    bool quit_ = false;
    // Held by whichever thread looks at and runs cycles (the IO thread or a producer), so that the
    // cycles run one at a time and in order.
    std::mutex cycling_;
    // Host time at which a producer last ran cycles (0: never).
    std::atomic<std::uint64_t> producerRan_{0};
    std::thread thread_;
};

} // namespace qm
