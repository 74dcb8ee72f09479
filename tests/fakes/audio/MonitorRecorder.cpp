/*
 * Records a sink's monitor on a worker thread until finish() or the destructor stops it. Only the
 * worker touches samples_ while it runs; recorded_ is the atomic count that others may read
 * meanwhile, and finish() reads the vector after the join.
 */
#include "fakes/audio/MonitorRecorder.h"

#include <pthread.h>
#include <pulse/simple.h>
#include <sched.h>

namespace qm::test {

MonitorRecorder::MonitorRecorder(const QString& server, const QString& sink)
{
    const QByteArray address = server.toLocal8Bit();
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toLocal8Bit();
    thread_ = std::thread([this, address, monitor] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        constexpr std::size_t kChunk = 960;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kRate), 2};
        // As deep as the server allows, read in 20 ms pieces.
        pa_buffer_attr attr{static_cast<uint32_t>(-1), 0, 0, 0, static_cast<uint32_t>(kChunk * 2 * sizeof(float))};
        int error = 0;
        pa_simple* in = pa_simple_new(address.constData(), "reference", PA_STREAM_RECORD, monitor.constData(),
                                      "reference", &spec, nullptr, &attr, &error);
        if (!in)
            return;
        std::vector<float> chunk(kChunk * 2);
        // Looked at between reads only, so stopping has to wait for the read in progress to
        // return.
        while (!stop_) {
            if (pa_simple_read(in, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                break;
            // Samples are interleaved, so a step of two keeps the left channel: 960 values per
            // read.
            for (std::size_t i = 0; i < chunk.size(); i += 2)
                samples_.push_back(chunk[i]);
            recorded_ = samples_.size();
        }
        pa_simple_free(in);
    });
}

MonitorRecorder::~MonitorRecorder()
{
    finish();
}

std::vector<float> MonitorRecorder::finish()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // Returned as a copy, so a later call gives the same samples; empty if the connection failed.
    return samples_;
}

} // namespace qm::test
