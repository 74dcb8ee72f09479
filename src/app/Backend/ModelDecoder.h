#pragma once

#include "app/Backend/JsonText.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

// The JSON-to-model decoder of the reply records: fills a record from a JSON object by member
// name (each record's `fromJson`). Text that is not a JSON object gives no record; a JSON array
// gives a list with one entry per element, an element that is not an object giving an entry that
// holds no record.
class ModelDecoder {
public:
    template <class T>
    static std::optional<T> decode(const QJsonValue& value)
    {
        return T::fromJson(value);
    }

    template <class T>
    static std::optional<T> decode(const QString& jsonText)
    {
        const auto value = JsonText::parse(jsonText);
        return value ? T::fromJson(*value) : std::nullopt;
    }

    template <class T>
    static std::optional<QList<std::optional<T>>> decodeList(const QJsonValue& value)
    {
        if (!value.isArray())
            return std::nullopt;
        QList<std::optional<T>> out;
        for (const QJsonValue& element : value.toArray())
            out.append(T::fromJson(element));
        return out;
    }

    template <class T>
    static std::optional<QList<std::optional<T>>> decodeList(const QString& jsonText)
    {
        const auto value = JsonText::parse(jsonText);
        return value ? decodeList<T>(*value) : std::nullopt;
    }
};
