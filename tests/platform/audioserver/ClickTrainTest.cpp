// The click train that the capture benchmark and the capture test judge a recording by: against a
// reference of what the sound server really played, only what the recording does differently
// counts; what the server did itself (a player that ran dry on a busy machine and left a gap) does
// not.
#include "fakes/audio/ClickTrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

using qm::test::ClickTrain;

namespace {

// The train at 48 kHz, mono, with `gapFrames` of silence inserted before click `gapBefore`.
std::vector<float> played(const ClickTrain& train, int gapBefore, std::size_t gapFrames)
{
    std::vector<float> stereo(train.frames() * 2);
    train.render(0, train.frames(), stereo.data());
    std::vector<float> mono;
    const std::size_t gapAt = static_cast<std::size_t>(ClickTrain::kRate) + static_cast<std::size_t>(gapBefore) * ClickTrain::kSpacing - 1000;
    for (std::size_t f = 0; f < train.frames(); ++f) {
        if (f == gapAt)
            mono.insert(mono.end(), gapFrames, 0.0f);
        mono.push_back(stereo[2 * f]);
    }
    return mono;
}

// Every third sample, dropping `lost` samples at `at` (16 kHz samples).
std::vector<float> recordedAt16k(const std::vector<float>& at48k, std::size_t at = 0, std::size_t lost = 0)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < at48k.size(); i += 3)
        out.push_back(at48k[i]);
    if (lost)
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + lost));
    return out;
}

} // namespace

TEST(ClickTrain, WhatTheSoundServerDidItselfIsNotCountedAgainstTheRecording)
{
    const ClickTrain train(12, static_cast<int>(ClickTrain::kRate));
    struct Case {
        const char* what;
        std::size_t serverGapFrames; // silence the server put in while its player ran dry
        std::size_t recordingLost;   // samples (16 kHz) the recording lost besides
        bool lossless;
    };
    for (const Case& c : {Case{"a faithful recording", 0, 0, true},
                          Case{"a gap of a tenth of a second in what the server played", 4800, 0, true},
                          Case{"a gap as long as half the clicks' spacing", 14400, 0, true},
                          Case{"the same gap, and the recording lost 40 samples", 14400, 40, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<float> reference = played(train, 6, c.serverGapFrames);
        const std::vector<float> recording = recordedAt16k(reference, 16000 * 5, c.recordingLost);
        const ClickTrain::Report r = train.compareWith(recording, 16000, reference, ClickTrain::kRate);
        EXPECT_EQ(r.found, train.clicks());
        EXPECT_EQ(r.missing, 0);
        EXPECT_TRUE(r.numbersAgree);
        if (c.lossless) {
            EXPECT_LT(std::fabs(r.lostSamples), 1.0);
            EXPECT_LT(r.worstIntervalErrorMs, 0.1);
        } else {
            EXPECT_NEAR(r.lostSamples, static_cast<double>(c.recordingLost), 1.0);
            EXPECT_NEAR(r.worstIntervalErrorMs, c.recordingLost / 16.0, 0.1);
        }
    }
}
