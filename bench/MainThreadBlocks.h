#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace qm::bench {

// How long the main thread stays away from its event loop at a time: a timer ticks on it every
// 16 ms (a frame) from construction until `stop`. The longest stretch between two ticks is kept as
// wall time (what a user would have seen on this machine) and as a block: the same stretch less the
// time the thread was ready to run but waited for a processor (the kernel's run-queue delay). A
// block therefore counts the main thread's own work and its waits on locks, other threads and the
// disk, but not what other programs on a busy machine take from it. Main thread only, on Linux.
class MainThreadBlocks {
public:
    MainThreadBlocks()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(16);
    }

    // The stretch up to now counts too.
    void stop()
    {
        tick();
        timer_.stop();
    }
    // Seconds.
    double longestBlock() const { return longestBlock_; }
    double longestGap() const { return longestGap_; }

    // The CPU time the calling thread used so far, in seconds.
    static double threadCpuSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

    // How long the calling thread waited on the run queue so far, in seconds (0 where the kernel
    // does not tell).
    static double runQueueWaitSeconds()
    {
        std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return 0;
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? double(waiting) * 1e-9 : 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    void tick()
    {
        const Clock::time_point now = Clock::now();
        const double waited = runQueueWaitSeconds();
        const double gap = std::chrono::duration<double>(now - lastTick_).count();
        longestGap_ = std::max(longestGap_, gap);
        longestBlock_ = std::max(longestBlock_, gap - (waited - lastWaited_));
        lastTick_ = now;
        lastWaited_ = waited;
    }

    QTimer timer_;
    Clock::time_point lastTick_ = Clock::now();
    double lastWaited_ = runQueueWaitSeconds();
    double longestBlock_ = 0;
    double longestGap_ = 0;
};

} // namespace qm::bench
