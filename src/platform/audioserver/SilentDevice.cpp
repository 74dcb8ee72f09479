/*
 * Fills input buffers with zero bytes, which read as 0.0f in every channel.
 */
#include "platform/audioserver/SilentDevice.h"

#include <cstring>

namespace qm {

void SilentDevice::read(Float64, UInt32 frames, Float32* out)
{
    std::memset(out, 0, sizeof(Float32) * frames * info().inputChannels);
}

} // namespace qm
