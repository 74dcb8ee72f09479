/*
 * Throws unless rate and channel count are positive and samples have 8, 16 or 32 bits. Whole-byte
 * samples keep blockAlign exact: 16 bits and 2 channels give 4 bytes.
 */
#include "platform/speech/SPXAudioStreamFormat.h"

#include "platform/speech/SpeechError.h"

namespace qm {

SPXAudioStreamFormat::SPXAudioStreamFormat(int samplesPerSecond, int bitsPerSample, int channels)
    : samplesPerSecond_(samplesPerSecond), bitsPerSample_(bitsPerSample), channels_(channels)
{
    if (samplesPerSecond <= 0 || channels <= 0 || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32))
        throw SpeechError(QStringLiteral("invalid PCM stream format: %1 Hz, %2 bits, %3 channels")
                              .arg(samplesPerSecond).arg(bitsPerSample).arg(channels));
}

} // namespace qm
