/*
 * Computes microphone input on demand by calling a function of sample time and channel for each
 * interleaved sample, and counts the frames handed out.
 */
#include "platform/audioserver/GeneratorMicrophone.h"

#include <cmath>

namespace qm {

GeneratorMicrophone::GeneratorMicrophone(Info info, Generator generator)
    : HardwareDevice(std::move(info)), generator_(std::move(generator))
{
}

GeneratorMicrophone::Generator GeneratorMicrophone::sine(Float64 frequency, Float32 amplitude, Float64 sampleRate)
{
    // Captures copies, so the function outlives this call; with 480 Hz at 48000, t = 25 is a
    // quarter turn and gives the full amplitude.
    return [=](Float64 t, UInt32) {
        return amplitude * static_cast<Float32>(std::sin(2.0 * M_PI * frequency * t / sampleRate));
    };
}

void GeneratorMicrophone::read(Float64 sampleTime, UInt32 frames, Float32* out)
{
    const UInt32 channels = info().inputChannels;
    for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            out[f * channels + c] = generator_ ? generator_(sampleTime + f, c) : 0.0f;
    framesRead_ += frames;
}

} // namespace qm
