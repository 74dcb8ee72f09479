#include "platform/log/Log.h"

#include <cstdio>
#include <mutex>

namespace qm {

namespace {
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
Log::Sink& currentSink()
{
    static Log::Sink sink;
    return sink;
}
} // namespace

void Log::line(const QString& text)
{
    std::lock_guard lock(sinkMutex());
    if (auto& sink = currentSink()) {
        sink(text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    // Standard output, a whole line at a time even when it is a pipe or a file.
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Log::Sink Log::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    std::swap(currentSink(), sink);
    return sink;
}

} // namespace qm
