#pragma once

#include <QJsonValue>
#include <QSet>
#include <QString>

namespace qm {

// The one place where credentials are hidden before anything reaches a log line.
class Masking {
public:
    // The fixed text that stands in for a hidden value.
    static QString mask();

    // A copy of `value` in which every object member whose name is in `keys`, at any depth,
    // holds the mask instead of its value.
    static QJsonValue maskMembers(const QJsonValue& value, const QSet<QString>& keys);

    // A token-like string shortened to a safe hint ("abcd…(40)"), for lines that must tell two
    // tokens apart without revealing either. Short strings are fully masked.
    static QString hint(const QString& secret);
};

} // namespace qm
