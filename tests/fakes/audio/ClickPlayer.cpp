/*
 * Feeds a rendered click train to a PulseAudio playback stream from a worker thread that the
 * constructor starts. The thread works from the object's own copy of the train and reports through
 * ok_, which finish() reads after joining.
 */
#include "fakes/audio/ClickPlayer.h"

#include <pthread.h>
#include <pulse/simple.h>
#include <sched.h>

#include <vector>

namespace qm::test {

ClickPlayer::ClickPlayer(const QString& server, const ClickTrain& train) : train_(train)
{
    const QByteArray address = server.toLocal8Bit();
    thread_ = std::thread([this, address] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        // The result is ignored: without permission for SCHED_FIFO the thread simply plays on at
        // ordinary priority.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        constexpr std::size_t kChunk = 480;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(ClickTrain::kRate), 2};
        // A frame is two 4-byte floats, hence the 8: half a second is 24000 frames, 192000 bytes.
        const auto bytes = [](double seconds) { return static_cast<uint32_t>(seconds * ClickTrain::kRate) * 8u; };
        pa_buffer_attr attr{static_cast<uint32_t>(-1), bytes(0.5), static_cast<uint32_t>(-1), bytes(0.05),
                            static_cast<uint32_t>(-1)};
        int error = 0;
        pa_simple* player = pa_simple_new(address.constData(), "click train", PA_STREAM_PLAYBACK, nullptr, "clicks",
                                          &spec, nullptr, &attr, &error);
        if (!player)
            return;
        std::vector<float> chunk(kChunk * 2);
        bool ok = true;
        for (std::size_t at = 0; ok && at < train_.frames(); at += kChunk) {
            const std::size_t n = std::min(kChunk, train_.frames() - at);
            train_.render(at, n, chunk.data());
            ok = pa_simple_write(player, chunk.data(), n * 2 * sizeof(float), &error) == 0;
        }
        // Without the drain, freeing the stream could cut off the half second still queued.
        ok = ok && pa_simple_drain(player, &error) == 0;
        pa_simple_free(player);
        ok_ = ok;
    });
}

ClickPlayer::~ClickPlayer()
{
    finish();
}

bool ClickPlayer::finish()
{
    if (thread_.joinable())
        thread_.join();
    return ok_;
}

} // namespace qm::test
