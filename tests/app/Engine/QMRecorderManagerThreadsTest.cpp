// ctest-labels: nonui tsan
// Capture on a device thread, conversion on the queue's thread, the frame subject on the capture
// callback and the file writes on the write queue, while the caller starts, stops and swaps the subject.
#include "WavFile.h"

#include "app/Engine/QMRecorderManager.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace qm;

namespace {

// A loopback-like device: 48 kHz stereo Float32 in 512-frame cycles, from its own IO thread.
class ToneDevice final : public AudioInputSource {
public:
    bool start(Sink sink) override
    {
        running_ = true;
        io_ = std::thread([this, sink = std::move(sink)] {
            std::vector<float> block(512 * 2);
            while (running_) {
                for (std::size_t i = 0; i < 512; ++i) {
                    const float v = 0.5f * float(std::sin(2 * M_PI * 1000 * double(t_++) / 48000));
                    block[2 * i] = block[2 * i + 1] = v;
                }
                sink({48000, 2, SampleFormat::Float32}, block.data(), 512);
                std::this_thread::yield();
            }
        });
        return true;
    }
    void stop() override
    {
        running_ = false;
        if (io_.joinable())
            io_.join();
    }
    ~ToneDevice() override { stop(); }

private:
    std::atomic<bool> running_{false};
    std::thread io_;
    uint64_t t_ = 0;
};

} // namespace

TEST(QMRecorderManagerThreads, CaptureSubjectAndWriterStayInStepAcrossStartsStopsAndSwaps)
{
    QTemporaryDir temp;
    Paths paths(temp.filePath("Documents"));
    DeviceAudioQueueFactory devices([] { return std::make_unique<ToneDevice>(); });
    ManualExecutor main;
    QMRecorderManager manager(devices, main, paths);

    std::atomic<long> framesSeen{0};
    std::atomic<bool> badFrame{false};
    for (int round = 0; round < 3; ++round) {
        const QString name = QString("round%1.wav").arg(round);
        manager.setAudioDataSubject([&](const QByteArray& frame) {
            badFrame = badFrame || frame.size() != 640;
            framesSeen.fetch_add(1);
        });
        manager.startRecording(name);
        const long target = framesSeen.load() + 50;
        for (int swaps = 0; framesSeen.load() < target; ++swaps) {
            // Swap the subject while frames flow: the old one must never run after the swap returns.
            auto alive = std::make_shared<std::atomic<bool>>(true);
            manager.setAudioDataSubject([&, alive](const QByteArray& frame) {
                badFrame = badFrame || frame.size() != 640 || !alive->load();
                framesSeen.fetch_add(1);
            });
            std::this_thread::yield();
            manager.setAudioDataSubject([&](const QByteArray& frame) {
                badFrame = badFrame || frame.size() != 640;
                framesSeen.fetch_add(1);
            });
            alive->store(false);
        }
        manager.stopRecording();
        main.runPending();

        const WavFile wav = WavFile::read(QDir(temp.filePath("Documents")).filePath(name));
        ASSERT_TRUE(wav.ok) << round;
        ASSERT_GE(wav.samples.size(), 50u * 320) << round;
        EXPECT_EQ(wav.samples.size() % 320, 0u) << "whole frames only";
        // The tone arrives at its level: amplitude 0.5, so the RMS after the filter start-up is ~0.354.
        double sum = 0;
        for (std::size_t i = 1600; i < wav.samples.size(); ++i)
            sum += double(wav.samples[i]) * wav.samples[i];
        EXPECT_NEAR(std::sqrt(sum / double(wav.samples.size() - 1600)), 0.5 / std::sqrt(2.0), 0.01) << round;
    }
    EXPECT_FALSE(badFrame);
    manager.setAudioDataSubject({});
}
