#pragma once

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

namespace qm::test {

// A plain reader of a PulseAudio sink's monitor, as parecord would be, from a thread of its own
// with real-time priority where the system allows it: what the sound server really played (left
// channel, 48 kHz). The daemon of a test is an ordinary process; starved, it can itself leave a gap
// in what it plays, which a recording of ours must not be blamed for.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString& server, const QString& sink = QStringLiteral("desk"));
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    static constexpr double kRate = 48000;

    // How many samples were read so far: sound played from now on lies beyond them, give or take
    // the monitor's own latency (a few tens of milliseconds).
    std::size_t recorded() const { return recorded_; }

    // Stops reading and hands over what was read.
    std::vector<float> finish();

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> recorded_{0};
    std::vector<float> samples_;
};

} // namespace qm::test
