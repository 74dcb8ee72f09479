#include "app/Backend/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<QJsonValue> JsonText::parse(const QByteArray& text, QString* error)
{
    // QJsonDocument only takes an object or an array at the top, so the text is parsed as the
    // single element of an array. Anything that is not exactly one value (empty text, "1, 2",
    // "1], [2") fails there.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "\n]", &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        if (error) {
            if (text.trimmed().isEmpty())
                *error = QStringLiteral("empty body");
            else if (parseError.error != QJsonParseError::NoError)
                *error = parseError.errorString();
            else
                *error = QStringLiteral("not a single JSON value");
        }
        return std::nullopt;
    }
    return doc.array().first();
}

QByteArray JsonText::render(const QJsonValue& value, bool pretty)
{
    const auto format = pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(format).trimmed();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(format).trimmed();
    if (value.isUndefined())
        return "null";
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
