#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm {

enum class SampleFormat { Float32, Int16 };

// Interleaved, packed PCM as a device delivers it.
struct PcmLayout {
    double sampleRate = 48000;
    int channels = 2;
    SampleFormat format = SampleFormat::Float32;

    std::size_t bytesPerFrame() const
    {
        return static_cast<std::size_t>(channels) * (format == SampleFormat::Float32 ? 4 : 2);
    }
    bool operator==(const PcmLayout&) const = default;
};

// Average and peak power of a block of samples, in decibels relative to full scale.
struct LevelReading {
    float averagePower = kSilence;
    float peakPower = kSilence;

    // What silence reads as: a finite floor, so that callers never see minus infinity.
    static constexpr float kSilence = -120.0f;
};

// Turns device audio (any rate, any channel count, Float32 or Int16) into signed 16-bit mono at the
// rate the client asked for: channels are averaged, the rate is converted with libsoxr, and the
// result is scaled to 16 bits with clipping. Streaming: the resampler keeps its state between calls.
class AudioConverter {
public:
    // Null when the layouts cannot be converted (no channels, a rate that is not positive and finite).
    static std::unique_ptr<AudioConverter> create(const PcmLayout& input, double outputRate);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const PcmLayout& input() const { return input_; }
    double outputRate() const { return outputRate_; }

    // Converts `frames` frames of `input()` layout and appends the samples produced to `out`.
    void convert(const void* data, std::size_t frames, std::vector<int16_t>& out);

    // The level of 16-bit samples (root mean square for the average).
    static LevelReading measure(const int16_t* samples, std::size_t count);

private:
    struct Resampler;
    AudioConverter(const PcmLayout& input, double outputRate, std::unique_ptr<Resampler> resampler);

    PcmLayout input_;
    double outputRate_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

} // namespace qm
