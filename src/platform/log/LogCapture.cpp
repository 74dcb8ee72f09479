/*
 * Swaps in a log sink that appends lines to a list under its own mutex. Nested captures must end
 * in reverse order, since each restores the sink it found.
 */
#include "platform/log/LogCapture.h"

namespace qm {

LogCapture::LogCapture()
{
    previous_ = Log::setSink([this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    });
}

LogCapture::~LogCapture()
{
    // Log calls its sink under the lock setSink takes, so after this no thread is still inside the
    // lambda.
    Log::setSink(std::move(previous_));
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const QString& text) const
{
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.contains(text))
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace qm
