#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qm {

// The sample format of PCM buffers and audio files: non-interleaved channels of 32-bit float or
// signed 16-bit samples.
struct AudioPcmFormat {
    enum class Common { Float32, Int16 };
    Common common = Common::Float32;
    double sampleRate = 16000;
    uint32_t channels = 1;

    uint32_t bytesPerSample() const { return common == Common::Float32 ? 4 : 2; }
    bool isValid() const { return channels >= 1 && sampleRate > 0 && sampleRate < 1e7; }
};

// Audio in memory: `capacity` frames per channel, of which the first `frameLength` hold audio.
class AudioPcmBuffer {
public:
    // Null for an invalid format, a capacity of 0, or when the memory cannot be had.
    static std::unique_ptr<AudioPcmBuffer> create(const AudioPcmFormat& format, uint32_t capacity);

    const AudioPcmFormat& format() const { return format_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // False when `length` exceeds the capacity.
    bool setFrameLength(uint32_t length);

    // Null when the buffer does not hold that sample type or the channel does not exist.
    float* floatChannelData(uint32_t channel);
    const float* floatChannelData(uint32_t channel) const;
    int16_t* int16ChannelData(uint32_t channel);
    const int16_t* int16ChannelData(uint32_t channel) const;

private:
    AudioPcmBuffer(const AudioPcmFormat& format, uint32_t capacity);

    AudioPcmFormat format_;
    uint32_t capacity_;
    uint32_t frameLength_ = 0;
    std::vector<float> floats_;
    std::vector<int16_t> ints_;
};

} // namespace qm
