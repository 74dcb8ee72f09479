/*
 * Hides secrets either by rebuilding JSON recursively with the listed members masked, or by
 * cutting a string to a short prefix and its length.
 */
#include "platform/log/Masking.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qm {

QString Masking::mask()
{
    return QStringLiteral("******");
}

QJsonValue Masking::maskMembers(const QJsonValue& value, const QSet<QString>& keys)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        // A listed name hides its whole value, even an object or array, and must match exactly,
        // including case.
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), keys.contains(it.key()) ? QJsonValue(mask()) : maskMembers(it.value(), keys));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const auto& v : value.toArray())
            out.append(maskMembers(v, keys));
        return out;
    }
    return value;
}

QString Masking::hint(const QString& secret)
{
    // With 15 characters only the mask is returned; with 16, the first four and the length.
    if (secret.size() < 16)
        return mask();
    return secret.left(4) + QStringLiteral("…(%1)").arg(secret.size());
}

} // namespace qm
