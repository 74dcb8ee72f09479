/*
 * Shares ownership of the push stream and throws on a null one, so a configuration cannot be
 * constructed without a stream.
 */
#include "platform/speech/SPXAudioConfiguration.h"

#include "platform/speech/SpeechError.h"

namespace qm {

SPXAudioConfiguration::SPXAudioConfiguration(std::shared_ptr<SPXPushAudioInputStream> streamInput)
    : stream_(std::move(streamInput))
{
    if (!stream_)
        throw SpeechError(QStringLiteral("invalid argument: no audio input stream"));
}

} // namespace qm
