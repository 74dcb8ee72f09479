#include "app/Backend/NetChannelList.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

QList<QVariantMap> NetChannelList::linesFrom(const std::optional<QJsonValue>& reply)
{
    QList<QVariantMap> lines;
    if (!reply)
        return lines;
    for (const QJsonValue& element : reply->toObject().value(QStringLiteral("data")).toArray()) {
        if (element.isObject())
            lines << element.toObject().toVariantMap();
    }
    return lines;
}

std::optional<QString> NetChannelList::normalizedHostBase(const std::optional<QString>& host)
{
    if (!host)
        return std::nullopt;
    QString text = host->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QStringLiteral("https://"));
    // Slashes are cut before the suffix test, or "/api/v1/" would not match, and again after it,
    // since "a.com//api/v1" leaves one behind.
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    text.remove(trailingSlashes);
    if (text.endsWith(QLatin1String("/api/v1")))
        text.chop(7);
    text.remove(trailingSlashes);
    return text;
}

bool NetChannelList::isEncryptedBase(const QString& base)
{
    return base.startsWith(QLatin1String("https://"));
}
