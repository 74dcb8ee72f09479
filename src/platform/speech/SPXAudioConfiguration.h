#pragma once

#include "platform/speech/SPXPushAudioInputStream.h"

#include <memory>

namespace qm {

// Where a recogniser takes its audio from: a push stream.
class SPXAudioConfiguration {
public:
    explicit SPXAudioConfiguration(std::shared_ptr<SPXPushAudioInputStream> streamInput);

    const std::shared_ptr<SPXPushAudioInputStream>& stream() const { return stream_; }

private:
    std::shared_ptr<SPXPushAudioInputStream> stream_;
};

} // namespace qm
