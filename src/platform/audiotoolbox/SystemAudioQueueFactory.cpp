#include "platform/audiotoolbox/DeviceAudioQueue.h"

namespace qm {

AudioQueueFactory& AudioQueueFactory::system()
{
    // Until an audio server is linked in there is no input device to record from.
    static DeviceAudioQueueFactory factory([]() -> std::unique_ptr<AudioInputSource> { return nullptr; });
    return factory;
}

} // namespace qm
