/*
 * Turns interleaved float or 16-bit PCM into mono 16-bit samples at another rate, and measures the
 * level of such samples. `create` checks the layout and makes a resampler only if the rates
 * differ; `convert` then downmixes, resamples if needed and appends the result. The resampler
 * carries state from call to call, so a converter serves one continuous stream, fed in order. The
 * two scratch buffers are shared by all calls and only grow.
 */
#include "platform/audiotoolbox/AudioConverter.h"
#include "platform/audiotoolbox/SoxrLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {
namespace {
// Reached only for a resampler, which is made only once the library is loaded.
const SoxrLibrary& soxr()
{
    return *SoxrLibrary::get();
}
} // namespace

// A NULL handle means that the rates are equal and `convert` skips resampling.
struct AudioConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler()
    {
        if (handle)
            soxr().soxr_delete(handle);
    }
};

namespace {

// Turns away NaN, infinities, zero and negative rates, which would spoil the ratio used for sizing
// buffers.
bool usableRate(double rate)
{
    return std::isfinite(rate) && rate > 0;
}

// Averages the channels of interleaved frames into `mono`, as floats in [-1, 1] for full scale.
void downmix(const PcmLayout& layout, const void* data, std::size_t frames, float* mono)
{
    const int channels = layout.channels;
    if (layout.format == SampleFormat::Float32) {
        const auto* in = static_cast<const float*>(data);
        if (channels == 1) {
            std::memcpy(mono, in, frames * sizeof(float));
        } else if (channels == 2) {
            for (std::size_t i = 0; i < frames; ++i)
                mono[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
        } else {
            const float scale = 1.0f / static_cast<float>(channels);
            for (std::size_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += in[i * channels + c];
                mono[i] = sum * scale;
            }
        }
        return;
    }
    const auto* in = static_cast<const int16_t*>(data);
    // Folds the full-scale division and the averaging into one factor: stereo samples 16384 and 0
    // sum to 16384, and divided by 65536 that is 0.25.
    const float scale = 1.0f / (32768.0f * static_cast<float>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += in[i * channels + c];
        mono[i] = static_cast<float>(sum) * scale;
    }
}

int16_t toInt16(float v)
{
    const float scaled = v * 32768.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    if (!(scaled == scaled))
        return 0; // NaN from a broken source is silence, not a conversion with undefined result
    return static_cast<int16_t>(std::lrint(scaled));
}

} // namespace

// Returns NULL for an unusable layout or rate, or when a resampler is needed and cannot be made.
// Equal rates work without the library.
std::unique_ptr<AudioConverter> AudioConverter::create(const PcmLayout& input, double outputRate)
{
    if (input.channels < 1 || !usableRate(input.sampleRate) || !usableRate(outputRate))
        return nullptr;
    auto resampler = std::make_unique<Resampler>();
    if (input.sampleRate != outputRate) {
        if (!SoxrLibrary::get())
            return nullptr;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr().soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // The converted audio is heard live, so what counts after quality is how long the resampler holds a
        // sample back: a minimum-phase filter and the smallest transform blocks cut that from ~30 ms to ~10 ms
        // with the same frequency response (speech does not suffer from the phase change).
        const soxr_quality_spec_t quality = soxr().soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
        soxr_runtime_spec_t runtime = soxr().soxr_runtime_spec(1);
        // Sizes are powers of two: 8 means 256 points, and the 10 below means 1024.
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 10;
        // One channel is enough, because the downmix comes before resampling.
        resampler->handle = soxr().soxr_create(input.sampleRate, outputRate, 1, &error, &io, &quality, &runtime);
        if (error || !resampler->handle)
            return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(input, outputRate, std::move(resampler)));
}

AudioConverter::AudioConverter(const PcmLayout& input, double outputRate, std::unique_ptr<Resampler> resampler)
    : input_(input), outputRate_(outputRate), resampler_(std::move(resampler))
{
}

// Defined here because destroying the `unique_ptr` needs the complete `Resampler`.
AudioConverter::~AudioConverter() = default;

// Appends to `out` and keeps what it already holds. Empty or NULL input adds nothing.
void AudioConverter::convert(const void* data, std::size_t frames, std::vector<int16_t>& out)
{
    if (frames == 0 || !data)
        return;
    if (mono_.size() < frames)
        mono_.resize(frames);
    downmix(input_, data, frames, mono_.data());

    const float* samples = mono_.data();
    std::size_t produced = frames;
    if (resampler_->handle) {
        // The expected output plus some slack: 480 frames from 48000 to 16000 Hz need 160, so the
        // room is 224.
        const std::size_t room = static_cast<std::size_t>(std::ceil(frames * outputRate_ / input_.sampleRate)) + 64;
        if (resampled_.size() < room)
            resampled_.resize(room);
        std::size_t consumed = 0;
        produced = 0;
        // The resampler may hold some output back; keep feeding until every input frame is taken.
        while (consumed < frames) {
            std::size_t used = 0;
            std::size_t made = 0;
            // Makes sure each pass has at least 64 free places, so a full buffer cannot stop the
            // resampler from making progress.
            if (resampled_.size() - produced < 64)
                resampled_.resize(resampled_.size() * 2);
            soxr().soxr_process(resampler_->handle, mono_.data() + consumed, frames - consumed, &used,
                resampled_.data() + produced, resampled_.size() - produced, &made);
            consumed += used;
            produced += made;
            // Without this, a call that neither takes nor makes samples would loop forever.
            if (used == 0 && made == 0)
                break;
        }
        samples = resampled_.data();
    }
    const std::size_t base = out.size();
    out.resize(base + produced);
    int16_t* dst = out.data() + base;
    for (std::size_t i = 0; i < produced; ++i)
        dst[i] = toInt16(samples[i]);
}

// Gives RMS and peak in decibels relative to full scale, none below `kSilence`. Samples that are
// all 16384 or -16384 have a mean square of 0.25, so both readings are about -6.02.
LevelReading AudioConverter::measure(const int16_t* samples, std::size_t count)
{
    LevelReading level;
    if (count == 0 || !samples)
        return level;
    double sumSquares = 0;
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int v = samples[i];
        sumSquares += static_cast<double>(v) * v;
        // Negated as an int, so -32768 becomes 32768, which an int16_t could not hold.
        peak = std::max(peak, v < 0 ? -v : v);
    }
    constexpr double fullScale = 32768.0;
    const double meanSquare = sumSquares / static_cast<double>(count) / (fullScale * fullScale);
    // Digital silence keeps the initial reading, since the logarithm of 0 is not finite.
    if (meanSquare > 0)
        level.averagePower = std::max(LevelReading::kSilence, static_cast<float>(10.0 * std::log10(meanSquare)));
    if (peak > 0)
        level.peakPower = std::max(LevelReading::kSilence, static_cast<float>(20.0 * std::log10(peak / fullScale)));
    return level;
}

} // namespace qm
