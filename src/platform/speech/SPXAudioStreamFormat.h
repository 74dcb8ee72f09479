#pragma once

namespace qm {

// The PCM layout of a push stream: signed little-endian integer samples, interleaved channels.
class SPXAudioStreamFormat {
public:
    // 16 kHz, 16-bit, mono: what the service expects when nothing else is said.
    SPXAudioStreamFormat() = default;
    SPXAudioStreamFormat(int samplesPerSecond, int bitsPerSample, int channels);

    int samplesPerSecond() const { return samplesPerSecond_; }
    int bitsPerSample() const { return bitsPerSample_; }
    int channels() const { return channels_; }
    int blockAlign() const { return channels_ * bitsPerSample_ / 8; }
    int bytesPerSecond() const { return samplesPerSecond_ * blockAlign(); }

private:
    int samplesPerSecond_ = 16000;
    int bitsPerSample_ = 16;
    int channels_ = 1;
};

} // namespace qm
