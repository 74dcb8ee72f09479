#pragma once

#include "platform/log/Log.h"

#include <QStringList>
#include <mutex>

namespace qm {

// Collects every log line while it lives (tests). Restores the previous sink when destroyed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    QString joined() const { return lines().join('\n'); }
    // True when some line contains `text`.
    bool contains(const QString& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    Log::Sink previous_;
};

} // namespace qm
