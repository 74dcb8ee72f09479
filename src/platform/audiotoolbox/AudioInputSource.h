#pragma once

#include "platform/audiotoolbox/AudioConverter.h"

#include <cstddef>
#include <functional>

namespace qm {

// Where an input queue's audio comes from: a device that delivers interleaved PCM in its own format
// on its own IO thread.
class AudioInputSource {
public:
    // Called on the device's IO thread; `layout` may change between calls (a new device rate).
    using Sink = std::function<void(const PcmLayout& layout, const void* data, std::size_t frames)>;

    virtual ~AudioInputSource() = default;
    virtual bool start(Sink sink) = 0;
    // After it returns the sink is never called again.
    virtual void stop() = 0;
};

} // namespace qm
