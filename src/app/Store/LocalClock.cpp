/*
 * Gives the current moment from a replaceable source that threads share under one mutex.
 */
#include "app/Store/LocalClock.h"

#include <mutex>

namespace {
std::mutex& sourceMutex()
{
    static std::mutex m;
    return m;
}
LocalClock::Source& currentSource()
{
    static LocalClock::Source source;
    return source;
}
} // namespace

QDateTime LocalClock::now()
{
    Source source;
    {
        // The source is copied so that it runs unlocked: one that calls setSource would otherwise
        // deadlock.
        std::lock_guard lock(sourceMutex());
        source = currentSource();
    }
    return source ? source() : QDateTime::currentDateTime();
}

QString LocalClock::nowText()
{
    return now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

LocalClock::Source LocalClock::setSource(Source source)
{
    std::lock_guard lock(sourceMutex());
    // After the swap the parameter holds the previous source.
    std::swap(currentSource(), source);
    return source;
}
