/*
 * Supplies the process-wide queue factory, built on the first call, whose sources are clients of
 * the shared server.
 */
#include "platform/audioserver/AudioServer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"

namespace qm {

AudioQueueFactory& AudioQueueFactory::system()
{
    static DeviceAudioQueueFactory factory([] { return std::make_unique<ServerInputSource>(AudioServer::shared()); });
    return factory;
}

} // namespace qm
