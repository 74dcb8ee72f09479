#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace qm::test {

// The process's peak resident memory since the last reset (or since it started); -1 when the
// system does not tell.
inline qint64 peakMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts the count of the peak again from what the process holds now: a step measured after it
// shows what that step itself needed.
inline bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace qm::test
