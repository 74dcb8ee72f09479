/*
 * Runs the recorder against the scripted queue and checks that deliveries of any size come out as
 * ordered 640-byte frames, and that starts, stops and failures leave it in the right state. Data
 * and notices travel differently: a frame reaches the delegate while deliver() is still running,
 * but start and stop notices wait in the manual executor until runPending(). A test therefore has
 * to run the executor before it looks for a notice, and can change the delegate or destroy the
 * recorder in between.
 */
#include "FakeAudioQueue.h"

#include "app/Engine/NlsVoiceRecorder.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qm;

namespace {

struct RecordingDelegate final : NlsVoiceRecorderDelegate {
    void recorderDidStart() override { notices.push_back("start"); }
    void recorderDidStop() override { notices.push_back("stop"); }
    void voiceRecorded(const QByteArray& frame) override { frames.append(frame); }
    void voiceDidFail(const QString&) override { notices.push_back("fail"); }
    std::vector<std::string> notices;
    QList<QByteArray> frames;
};

// The order of the members matters: they are destroyed from the last to the first, so the recorder
// goes while the factory, the executor and the delegate it was given still exist. Its queue
// reports its own end to the factory.
struct Rig {
    FakeAudioQueueFactory queues;
    ManualExecutor main;
    RecordingDelegate delegate;
    std::unique_ptr<NlsVoiceRecorder> recorder;

    Rig() { make(); }
    void make()
    {
        recorder = std::make_unique<NlsVoiceRecorder>(queues, main);
        recorder->setDelegate(&delegate);
    }
};

} // namespace

TEST(NlsVoiceRecorder, AsksForSixteenKilohertzSixteenBitMonoWithThreeFrameBuffers)
{
    Rig rig;
    rig.recorder->start();
    ASSERT_TRUE(rig.queues.current);
    const auto& f = rig.queues.lastFormat;
    EXPECT_EQ(f.mSampleRate, 16000);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, 12u); // signed integer, packed, native endian
    EXPECT_EQ(f.mBytesPerPacket, 2u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerFrame, 2u);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    EXPECT_EQ(f.mBitsPerChannel, 16u);
    EXPECT_EQ(rig.queues.current->enqueuedCount(), 3u);
    EXPECT_TRUE(rig.queues.current->started);
    EXPECT_TRUE(rig.queues.current->metering);
    EXPECT_EQ(rig.queues.current->volume, 1.0f);
    EXPECT_TRUE(rig.recorder->isStarted());
}

TEST(NlsVoiceRecorder, CutsDeliveriesOfAnySizeIntoWholeFramesWithoutLosingAByte)
{
    const std::vector<std::vector<int>> cases = {
        {640, 640, 640},
        {300, 400},          // one frame from 300 + 340, 60 bytes kept
        {1, 639, 2},
        {1500},              // more than two frames in one delivery
        {2000, 7, 13, 1900}, // several frames per delivery, after a remainder
        {0, 640, 0},
        {6400},
    };
    for (const auto& sizes : cases) {
        Rig rig;
        rig.recorder->start();
        QByteArray all;
        for (int n : sizes) {
            // Each delivery continues the count where the last one ended, so the frames can be
            // compared with one unbroken stream.
            const QByteArray bytes = countingBytes(n, all.size());
            all += bytes;
            ASSERT_TRUE(rig.queues.current->deliver(bytes));
            EXPECT_EQ(rig.queues.current->enqueuedCount(), 3u) << "every buffer goes back to the queue";
        }
        // For 2000, 7, 13 and 1900 the total is 3920, which gives 6 frames and leaves 80 bytes. On
        // the way, 2000 gives 3 frames and keeps 80, the small deliveries raise that to 100, and
        // 1900 more gives the other 3.
        const qsizetype whole = all.size() / 640;
        ASSERT_EQ(rig.delegate.frames.size(), whole) << ::testing::PrintToString(sizes);
        for (qsizetype i = 0; i < whole; ++i) {
            ASSERT_EQ(rig.delegate.frames[i].size(), 640);
            EXPECT_EQ(rig.delegate.frames[i], all.mid(i * 640, 640)) << i;
        }
        // When the total is a multiple of 640, mid() starts at the very end and gives an empty
        // array, so nothing may be left over.
        EXPECT_EQ(rig.recorder->bufferedVoiceData(), all.mid(whole * 640));
    }
}

TEST(NlsVoiceRecorder, StartAndStopTwiceAndTheNoticesOnTheMainQueue)
{
    Rig rig;
    LogCapture log;
    rig.recorder->start();
    rig.recorder->start();
    EXPECT_TRUE(log.contains("in recorder _start, state has started!"));
    EXPECT_EQ(rig.queues.created, 1);
    EXPECT_TRUE(rig.delegate.notices.empty()) << "notices arrive through the main queue";
    rig.main.runPending();
    EXPECT_EQ(rig.delegate.notices, (std::vector<std::string>{"start"}));

    // The partial frame is dropped at the stop.
    rig.queues.current->deliver(countingBytes(100));
    rig.recorder->stop(true);
    EXPECT_EQ(rig.recorder->state(), NlsVoiceRecorder::Stopped);
    EXPECT_FALSE(rig.queues.current) << "the queue is disposed";
    // This asks for more than an empty buffer: QByteArray("") is empty but not null.
    EXPECT_TRUE(rig.recorder->bufferedVoiceData().isNull());
    EXPECT_EQ(rig.delegate.notices.size(), 1u);
    rig.main.runPending();
    EXPECT_EQ(rig.delegate.notices, (std::vector<std::string>{"start", "stop"}));

    log.clear();
    rig.recorder->stop(true);
    EXPECT_TRUE(log.contains("in recorder stop, state has stopped!"));
    rig.main.runPending();
    EXPECT_EQ(rig.delegate.notices.size(), 2u);

    // Started again: a new queue and an empty buffer.
    rig.recorder->start();
    EXPECT_EQ(rig.queues.created, 2);
    EXPECT_EQ(rig.recorder->bufferedVoiceData(), QByteArray(""));
    rig.queues.current->deliver(countingBytes(640));
    EXPECT_EQ(rig.delegate.frames.size(), 1);
    // With false the stop is not announced, so the executor adds only the notice of the second
    // start.
    rig.recorder->stop(false);
    rig.main.runPending();
    EXPECT_EQ(rig.delegate.notices, (std::vector<std::string>{"start", "stop", "start"}));
}

TEST(NlsVoiceRecorder, NoticesGoToTheDelegateHeldWhenTheyRun)
{
    Rig rig;
    RecordingDelegate other;
    rig.recorder->start();
    // The start notice is already queued here, so the test shows that the delegate is looked up
    // when the notice runs, not when it is posted.
    rig.recorder->setDelegate(&other);
    rig.main.runPending();
    EXPECT_TRUE(rig.delegate.notices.empty());
    EXPECT_EQ(other.notices, (std::vector<std::string>{"start"}));

    // A notice still queued when the recorder goes away reaches nobody.
    rig.recorder->stop(true);
    rig.recorder.reset();
    rig.main.runPending();
    EXPECT_EQ(other.notices, (std::vector<std::string>{"start"}));
}

TEST(NlsVoiceRecorder, ANeverStartedRecorderStillReportsItsStop)
{
    Rig rig;
    // Unlike a second stop in a row, which only logs, a stop before any start does post its
    // notice.
    rig.recorder->stop(true);
    rig.main.runPending();
    EXPECT_EQ(rig.delegate.notices, (std::vector<std::string>{"stop"}));
}

TEST(NlsVoiceRecorder, ABufferArrivingOnceStoppedIsReportedAndNotEnqueuedAgain)
{
    Rig rig;
    rig.recorder->start();
    LogCapture log;
    // Only the state changes; the queue stays alive and can still call back. deliver() takes one
    // of the three buffers and the recorder does not give it back, hence the 2 below.
    rig.recorder->setState(NlsVoiceRecorder::Stopped); // as seen by a callback racing the stop
    ASSERT_TRUE(rig.queues.current->deliver(countingBytes(640)));
    EXPECT_TRUE(log.contains("WARN: - recorder is stopped, ignoring the callback data 640 bytes"));
    EXPECT_EQ(rig.queues.current->enqueuedCount(), 2u);
    EXPECT_TRUE(rig.delegate.frames.isEmpty());
}

TEST(NlsVoiceRecorder, ABufferFilledWhileTheQueueStartsIsKept)
{
    Rig rig;
    // The delivery happens before the queue's start() returns, so a recorder that took data only
    // after a successful start would lose this frame.
    rig.queues.script.duringStart = [](FakeAudioQueue& q) { q.deliver(countingBytes(640)); };
    rig.recorder->start();
    ASSERT_EQ(rig.delegate.frames.size(), 1);
    EXPECT_EQ(rig.delegate.frames[0], countingBytes(640));
    EXPECT_EQ(rig.queues.current->enqueuedCount(), 3u);
}

TEST(NlsVoiceRecorder, QueueFailuresLeaveTheRecorderAsItWas)
{
    struct Case {
        const char* name;
        FakeAudioQueue::Script script;
        bool createFails;
        const char* log;
    };
    // Changes one field of a default script, so each case has a single cause of failure.
    auto script = [](auto edit) {
        FakeAudioQueue::Script s;
        edit(s);
        return s;
    };
    // Indexes count from 0: the second allocation and the third enqueue fail, so the recorder has
    // to give up a queue that is partly set up.
    const Case cases[] = {
        {"create", {}, true, nullptr},
        {"allocate", script([](auto& s) { s.allocateFailsAt = 1; }), false, "AudioQueueAllocateBuffer error -5"},
        {"enqueue", script([](auto& s) { s.enqueueFailsAt = 2; }), false, "AudioQueueEnqueueBuffer error -5"},
        {"start", script([](auto& s) { s.startFails = true; }), false, "AudioQueueStart error -5"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.queues.script = c.script;
        rig.queues.failCreate = c.createFails;
        LogCapture log;
        rig.recorder->start();
        if (c.log) {
            // Comparing all the lines shows that the failure is logged once and that no later step
            // adds an error of its own.
            EXPECT_EQ(log.lines(), QStringList{c.log}) << c.name;
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << c.name;
        }
        EXPECT_EQ(rig.recorder->state(), NlsVoiceRecorder::NeverStarted) << c.name;
        // The pointer is cleared by the queue's destructor, so null here means that the recorder
        // has let go of the unfinished queue. In the create case there never was one.
        EXPECT_FALSE(rig.queues.current) << c.name << ": the queue is disposed";
        rig.main.runPending();
        EXPECT_TRUE(rig.delegate.notices.empty()) << c.name;

        // A later start with a working queue goes ahead.
        rig.queues.script = {};
        rig.queues.failCreate = false;
        rig.recorder->start();
        EXPECT_TRUE(rig.recorder->isStarted()) << c.name;
    }
}

TEST(NlsVoiceRecorder, ReadsTheLevelOnEveryFourthFrame)
{
    Rig rig;
    rig.recorder->start();
    auto& queue = *rig.queues.current;
    // The count is shared by every recorder, so four frames hold exactly one reading wherever it stands.
    for (int i = 0; i < 4; ++i)
        queue.deliver(countingBytes(640));
    EXPECT_EQ(rig.recorder->currentVoiceVolume(), 60u); // (-20 + 50) * 2

    // The live queue has its own copy of the script, so the level has to be changed on the queue
    // itself.
    queue.setAveragePower(-80); // quieter than the scale: clamped, not converted from a negative
    for (int i = 0; i < 4; ++i)
        queue.deliver(countingBytes(640));
    // (-80 + 50) * 2 would be -60, and converting a negative float to an unsigned integer is
    // undefined in C++.
    EXPECT_EQ(rig.recorder->currentVoiceVolume(), 0u);
}

TEST(NlsVoiceRecorder, VolumeForLevel)
{
    // The scale is (dB + 50) * 2 with 0 as its floor: -49.5 gives 1, while -50.4 would give -0.8
    // and ends at 0. NaN needs care because every ordered comparison with it is false, yet it must
    // give 0 as well.
    const std::pair<float, uint64_t> cases[] = {
        {-20.0f, 60},
        {0.0f, 100},
        {-49.5f, 1},
        {-50.0f, 0},
        {-50.4f, 0},
        {-120.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (auto [db, volume] : cases)
        EXPECT_EQ(NlsVoiceRecorder::volumeForLevel(db), volume) << db;
    // The top of the scale is not a ceiling: an infinite level has to come out above 100, and the
    // exact number is left open.
    EXPECT_GT(NlsVoiceRecorder::volumeForLevel(std::numeric_limits<float>::infinity()), 100u);
}
