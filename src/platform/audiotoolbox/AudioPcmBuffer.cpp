/*
 * Holds audio with each channel in a run of its own, all in one vector: channel c starts at c *
 * capacity, however few frames are in use. The constructor fills only the vector of the format's
 * sample type, and the accessors take an empty vector to mean the other type.
 */
#include "platform/audiotoolbox/AudioPcmBuffer.h"

#include <new>

namespace qm {

std::unique_ptr<AudioPcmBuffer> AudioPcmBuffer::create(const AudioPcmFormat& format, uint32_t capacity)
{
    if (!format.isValid() || capacity == 0)
        return nullptr;
    try {
        return std::unique_ptr<AudioPcmBuffer>(new AudioPcmBuffer(format, capacity));
    } catch (const std::bad_alloc&) {
        return nullptr; // callers run on audio queues, where an exception would end the program
    }
}

AudioPcmBuffer::AudioPcmBuffer(const AudioPcmFormat& format, uint32_t capacity) : format_(format), capacity_(capacity)
{
    // Widened before multiplying, so that a large capacity times the channels does not wrap at 32
    // bits.
    const std::size_t samples = static_cast<std::size_t>(capacity) * format.channels;
    if (format.common == AudioPcmFormat::Common::Float32)
        floats_.assign(samples, 0.0f);
    else
        ints_.assign(samples, 0);
}

bool AudioPcmBuffer::setFrameLength(uint32_t length)
{
    if (length > capacity_)
        return false;
    frameLength_ = length;
    return true;
}

// With a capacity of 1024, channel 1 starts at sample 1024 even when frameLength_ is 100.
float* AudioPcmBuffer::floatChannelData(uint32_t channel)
{
    return floats_.empty() || channel >= format_.channels ? nullptr : floats_.data() + std::size_t(channel) * capacity_;
}

const float* AudioPcmBuffer::floatChannelData(uint32_t channel) const
{
    // The other overload changes no member, so casting const away modifies nothing.
    return const_cast<AudioPcmBuffer*>(this)->floatChannelData(channel);
}

int16_t* AudioPcmBuffer::int16ChannelData(uint32_t channel)
{
    return ints_.empty() || channel >= format_.channels ? nullptr : ints_.data() + std::size_t(channel) * capacity_;
}

const int16_t* AudioPcmBuffer::int16ChannelData(uint32_t channel) const
{
    return const_cast<AudioPcmBuffer*>(this)->int16ChannelData(channel);
}

} // namespace qm
