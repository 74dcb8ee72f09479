/*
 * Registers the sink as an input client of the audio server and removes that client on stop or
 * destruction.
 */
#include "platform/audiotoolbox/ServerInputSource.h"

#include "platform/audioserver/AudioServer.h"

namespace qm {

ServerInputSource::~ServerInputSource()
{
    stop();
}

bool ServerInputSource::start(Sink sink)
{
    // A nonzero ID means the source is already started: a second start succeeds but its new sink
    // is dropped.
    if (clientID_)
        return true;
    clientID_ = server_.addInputClient(kAudioObjectSystemObject, [sink = std::move(sink)](const IOBuffer& buffer) {
        if (buffer.data && buffer.frames && buffer.channels)
            sink({buffer.sampleRate, static_cast<int>(buffer.channels), SampleFormat::Float32}, buffer.data,
                buffer.frames);
    });
    return clientID_ != 0;
}

void ServerInputSource::stop()
{
    if (clientID_)
        server_.removeClient(std::exchange(clientID_, 0u));
}

} // namespace qm
