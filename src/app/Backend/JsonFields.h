#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Reading record fields out of JSON members, in the two ways the records use.
//
// Loose (replies from the backend): a string field takes a string unchanged or a number as its
// decimal text; an integer field takes a number (fraction dropped) or a string holding a number.
// Anything else reads as nothing.
//
// Coded (records the application stored itself): a string field takes only a string, an integer
// field only a whole number.
class JsonFields {
public:
    static std::optional<QString> looseString(const QJsonValue& value);
    static std::optional<qint64> looseInteger(const QJsonValue& value);

    static std::optional<QString> codedString(const QJsonValue& value);
    static std::optional<qint64> codedInteger(const QJsonValue& value);

    // The loose readings of `object[key]` with the JSON constructors' fallbacks ("" and 0).
    static QString stringOrEmpty(const QJsonObject& object, const QString& key)
    {
        return looseString(object.value(key)).value_or(QString());
    }
    static qint64 integerOrZero(const QJsonObject& object, const QString& key)
    {
        return looseInteger(object.value(key)).value_or(0);
    }

    // Assigns the loose reading of `object[key]` to `field` when there is one, else leaves it.
    static void take(const QJsonObject& object, const QString& key, std::optional<QString>& field);
    static void take(const QJsonObject& object, const QString& key, qint64& field);

    // Coded reading of a required key: false when it is missing or of the wrong type.
    static bool require(const QJsonObject& object, const QString& key, QString& field);
    static bool require(const QJsonObject& object, const QString& key, qint64& field);
};
