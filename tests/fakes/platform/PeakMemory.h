#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace qm::test {

// The process's peak resident memory since the last reset (or since it started); -1 when the
// system does not tell. `process`: this one, or another of the user's by its id.
inline qint64 peakMemoryBytes(const QString& process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts the count of the peak again from what the process holds now: a step measured after it
// shows what that step itself needed.
inline bool resetPeakMemory(const QString& process = QStringLiteral("self"))
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(process));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace qm::test
