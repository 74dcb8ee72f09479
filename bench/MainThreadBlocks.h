#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qm::bench {

// How long the main thread stays away from its event loop at a time: a timer ticks on it every
// 16 ms (a frame) from construction until `stop`, and the longest stretch between two ticks is
// kept both as the main thread's own CPU time (what it was busy with, whatever else the machine
// runs) and as wall time (what a user would have seen on this machine). Main thread only.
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
    double longestBusy() const { return longestBusy_; }
    double longestGap() const { return longestGap_; }

    // The CPU time the calling thread used so far, in seconds.
    static double threadCpuSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

private:
    using Clock = std::chrono::steady_clock;

    void tick()
    {
        const Clock::time_point now = Clock::now();
        const double cpu = threadCpuSeconds();
        longestGap_ = std::max(longestGap_, std::chrono::duration<double>(now - lastTick_).count());
        longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
        lastTick_ = now;
        lastCpu_ = cpu;
    }

    QTimer timer_;
    Clock::time_point lastTick_ = Clock::now();
    double lastCpu_ = threadCpuSeconds();
    double longestBusy_ = 0;
    double longestGap_ = 0;
};

} // namespace qm::bench
