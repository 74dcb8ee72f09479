/*
 * Checks the converter from device audio to 16-bit mono by feeding it generated sines and
 * measuring what comes out. The helpers work as a chain: sine() builds input in a given layout,
 * convertInChunks() passes it on in uneven pieces, and rms() and frequency() judge the result. The
 * layout cases run that chain over many formats, while the later tests pin down channel averaging,
 * clipping, refused layouts and level metering with known numbers. Samples near the start are
 * skipped where a level is measured, since the resampling filter needs time to settle.
 */
#include "platform/audiotoolbox/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace qm;

namespace {

// Interleaved frames of a sine on every channel (channel c scaled by gains[c]), in the layout's format.
std::vector<uint8_t> sine(const PcmLayout& layout, double hz, double amplitude, std::size_t frames,
    std::vector<double> gains = {})
{
    // Channels without a given gain get 1.0, so the default plays the same tone on all of them,
    // while {1.0, 0.0} is kept as it is for stereo.
    gains.resize(layout.channels, 1.0);
    std::vector<uint8_t> bytes(frames * layout.bytesPerFrame());
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / layout.sampleRate);
        for (int c = 0; c < layout.channels; ++c) {
            // Position in samples, not bytes: frame 3, channel 1 of a stereo layout is sample 7.
            const std::size_t at = i * layout.channels + c;
            // Int16 scales by 32767 rather than 32768, so that an amplitude of 1.0 still fits.
            if (layout.format == SampleFormat::Float32)
                reinterpret_cast<float*>(bytes.data())[at] = static_cast<float>(v * gains[c]);
            else
                reinterpret_cast<int16_t*>(bytes.data())[at] = static_cast<int16_t>(std::lrint(v * gains[c] * 32767));
        }
    }
    return bytes;
}

// Feeds the bytes in chunks of varying size, as device cycles of different lengths would.
std::vector<int16_t> convertInChunks(AudioConverter& converter, const std::vector<uint8_t>& bytes)
{
    const std::size_t bpf = converter.input().bytesPerFrame();
    const std::size_t frames = bytes.size() / bpf;
    // The sizes are used in rotation and add up to 5290 frames, so 48000 frames take nine rounds
    // and part of a tenth. State lost between calls would show up as a wrong tone or length.
    const std::size_t chunks[] = {1, 511, 512, 7, 4096, 160, 3};
    std::vector<int16_t> out;
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        // The last piece is cut to the frames that remain.
        const std::size_t n = std::min(chunks[k % std::size(chunks)], frames - at);
        converter.convert(bytes.data() + at * bpf, n, out);
        at += n;
    }
    return out;
}

// Divides by n, so it needs at least one sample.
double rms(const int16_t* s, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

// Frequency from the rising zero crossings.
double frequency(const int16_t* s, std::size_t n, double rate)
{
    int first = -1, last = -1, crossings = 0;
    for (std::size_t i = 1; i < n; ++i) {
        // Going from below zero to zero or above counts a crossing once, even when a sample is
        // exactly 0.
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. At 16000 Hz a 1 kHz tone crosses every 16 samples, so 500
    // crossings span 7984 samples and give 1000. Fewer than two enclose no period and give 0.
    return crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0;
}

} // namespace

// The name becomes the suffix of the generated test, so it must be unique and hold only letters
// and digits.
struct LayoutCase {
    const char* name;
    PcmLayout layout;
};

class ConverterLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(ConverterLayouts, KeepsTheToneItsLevelAndTheDurationAtSixteenKilohertzMono)
{
    const PcmLayout layout = GetParam().layout;
    auto converter = AudioConverter::create(layout, 16000);
    ASSERT_TRUE(converter);
    const std::size_t frames = static_cast<std::size_t>(layout.sampleRate); // one second
    const auto out = convertInChunks(*converter, sine(layout, 1000, 0.5, frames));

    // The resampler holds back no more than its filter delay (well under 100 ms).
    EXPECT_LE(out.size(), 16000u);
    // 100 ms at 16 kHz are 1600 samples, so at least 14400 must have come out.
    EXPECT_GE(out.size(), 16000u - 16 * 100);
    // Past the filter's start-up: a 1 kHz sine of amplitude 0.5 is 0.5/sqrt(2) of full scale in RMS.
    const std::size_t skip = 1600;
    ASSERT_GT(out.size(), skip + 8000);
    // About 11585, give or take 328. The 8000 samples hold 500 whole periods, so no partial period
    // skews the value.
    EXPECT_NEAR(rms(out.data() + skip, 8000), 0.5 / std::sqrt(2.0) * 32768, 0.01 * 32768);
    EXPECT_NEAR(frequency(out.data() + skip, 8000, 16000), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(AnyDeviceFormat, ConverterLayouts,
    testing::Values(LayoutCase{"loopback48k", {48000, 2, SampleFormat::Float32}},
        LayoutCase{"loopback44k1", {44100, 2, SampleFormat::Float32}},
        LayoutCase{"loopback96k", {96000, 2, SampleFormat::Float32}},
        LayoutCase{"mono16kNoResampling", {16000, 1, SampleFormat::Float32}},
        LayoutCase{"int16Mono48k", {48000, 1, SampleFormat::Int16}},
        LayoutCase{"int16Stereo8k", {8000, 2, SampleFormat::Int16}},
        LayoutCase{"sixChannels48k", {48000, 6, SampleFormat::Float32}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioConverter, AveragesTheChannels)
{
    const PcmLayout stereo{48000, 2, SampleFormat::Float32};
    // Opposite channels cancel; one silent channel halves the other.
    auto cancel = AudioConverter::create(stereo, 16000);
    const auto silent = convertInChunks(*cancel, sine(stereo, 1000, 0.5, 48000, {1.0, -1.0}));
    // Not compared with exact zero, which leaves room for rounding in the last bit.
    EXPECT_LT(rms(silent.data(), silent.size()), 2.0);

    auto half = AudioConverter::create(stereo, 16000);
    const auto out = convertInChunks(*half, sine(stereo, 1000, 0.8, 48000, {1.0, 0.0}));
    // Averaging 0.8 with silence gives an amplitude of 0.4, about 9268 in RMS; summing the
    // channels would give twice that.
    EXPECT_NEAR(rms(out.data() + 1600, 8000), 0.4 / std::sqrt(2.0) * 32768, 0.01 * 32768);
}

TEST(AudioConverter, ScalesToSixteenBitsWithClipping)
{
    // Equal rates on both sides, so each input sample can be compared with exactly one output
    // sample.
    auto converter = AudioConverter::create({16000, 1, SampleFormat::Float32}, 16000);
    const float in[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -7.0f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-6f};
    std::vector<int16_t> out;
    converter->convert(in, std::size(in), out);
    // The scale is 32768: 0.5 gives 16384, and 1.0 would give 32768 and is clipped to 32767, while
    // -1.0 just fits. NaN becomes 0, infinities clip like any large value, and 1e-6 rounds to 0.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 16384, -16384, 32767, -32768, 32767, -32768, 0, 32767, -32768, 0}));
}

TEST(AudioConverter, RefusesLayoutsItCannotConvert)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: no channels, a zero rate, a NaN rate and a negative output rate. NaN fails every
    // ordered comparison, so a plain "rate <= 0" test would let it through.
    EXPECT_FALSE(AudioConverter::create({48000, 0, SampleFormat::Float32}, 16000));
    EXPECT_FALSE(AudioConverter::create({0, 2, SampleFormat::Float32}, 16000));
    EXPECT_FALSE(AudioConverter::create({nan, 2, SampleFormat::Float32}, 16000));
    EXPECT_FALSE(AudioConverter::create({48000, 2, SampleFormat::Float32}, -16000));
}

TEST(AudioConverter, MeasuresAverageAndPeakPowerWithAFiniteFloorForSilence)
{
    const std::vector<int16_t> tenth(320, 3277); // 0.1 of full scale: -20 dB
    auto level = AudioConverter::measure(tenth.data(), tenth.size());
    EXPECT_NEAR(level.averagePower, -20, 0.01);
    EXPECT_NEAR(level.peakPower, -20, 0.01);

    // Alternates between the two extremes, so average and peak are both at full scale. -32768 has
    // no positive counterpart in 16 bits, so its magnitude needs a wider type.
    std::vector<int16_t> square(320);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? -32768 : 32767;
    level = AudioConverter::measure(square.data(), square.size());
    EXPECT_NEAR(level.averagePower, 0, 0.01);
    EXPECT_NEAR(level.peakPower, 0, 0.01);

    const std::vector<int16_t> silence(320, 0);
    level = AudioConverter::measure(silence.data(), silence.size());
    // The logarithm of zero is minus infinity, so silence must give the fixed floor instead,
    // compared exactly.
    EXPECT_EQ(level.averagePower, LevelReading::kSilence);
    EXPECT_EQ(level.peakPower, LevelReading::kSilence);
    // With no samples there is no mean to take, and the result must be the same floor.
    EXPECT_EQ(AudioConverter::measure(nullptr, 0).averagePower, LevelReading::kSilence);
}
