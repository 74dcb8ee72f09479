#pragma once

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The recorder's frames as the speech pipeline receives them, collected from the capture thread.
struct FrameSink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int16_t> samples;

    void take(const QByteArray& frame)
    {
        std::lock_guard lock(mutex);
        const auto* s = reinterpret_cast<const int16_t*>(frame.constData());
        samples.insert(samples.end(), s, s + frame.size() / 2);
        arrived.notify_all();
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    // Waits (up to ten seconds) until `n` samples are in (the queue converts on its own thread).
    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= n; });
    }
    std::vector<int16_t> range(std::size_t from, std::size_t to)
    {
        std::lock_guard lock(mutex);
        return {samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to)};
    }
    // The next `n` samples (real time: the desktop plays in real time); fewer after ten seconds.
    std::vector<int16_t> next(std::size_t n, std::size_t* from = nullptr)
    {
        std::unique_lock lock(mutex);
        const std::size_t start = samples.size();
        if (from)
            *from = start;
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= start + n; });
        return {samples.begin() + std::ptrdiff_t(start), samples.begin() + std::ptrdiff_t(std::min(samples.size(), start + n))};
    }
    std::vector<int16_t> all()
    {
        std::lock_guard lock(mutex);
        return samples;
    }
};

// The RMS level of 16-bit samples, 1 for full scale.
inline double level(const int16_t* s, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0;
}

inline double rms(const std::vector<int16_t>& s)
{
    return level(s.data(), s.size());
}

// The frequency from the rising zero crossings; 0 with fewer than two.
inline double frequency(const std::vector<int16_t>& s, double rate)
{
    int first = -1, last = -1, crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0;
}
