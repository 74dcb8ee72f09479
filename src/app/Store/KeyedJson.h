#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Reads the keyed JSON form of a value type field by field (and writes lists of such values).
// A required key that is missing or of the wrong type, or an optional key of the wrong type,
// marks the whole read as failed; a missing or null optional key reads as absent. Integers must
// be whole numbers that fit 64 bits.
class KeyedJson {
public:
    explicit KeyedJson(const QJsonObject& object)
        : object_(object)
    {
    }

    QString text(const char* key);
    double real(const char* key);
    qint64 integer(const char* key);
    bool flag(const char* key);
    std::optional<qint64> optionalInteger(const char* key);
    std::optional<QString> optionalText(const char* key);
    std::optional<QStringList> optionalTextList(const char* key);

    // A required list of keyed objects, each read with `T::decode`.
    template <typename T> QList<T> objectList(const char* key)
    {
        auto list = objectArray<T>(object_.value(QLatin1String(key)));
        if (!list)
            ok_ = false;
        return list.value_or(QList<T>());
    }

    // A list of keyed objects, each read with `T::decode`; nothing when any of them fails.
    template <typename T> static std::optional<QList<T>> objectArray(const QJsonValue& value)
    {
        if (!value.isArray())
            return std::nullopt;
        QList<T> list;
        for (const QJsonValue& element : value.toArray()) {
            auto item = element.isObject() ? T::decode(element.toObject()) : std::nullopt;
            if (!item)
                return std::nullopt;
            list.append(std::move(*item));
        }
        return list;
    }

    template <typename T> static QJsonArray toArray(const QList<T>& list)
    {
        QJsonArray array;
        for (const T& item : list)
            array.append(item.encode());
        return array;
    }

    bool ok() const { return ok_; }

private:
    // The value under `key`, or nothing (and the read failed) when it is missing.
    std::optional<QJsonValue> required(const char* key);
    // The value under `key`, or nothing when it is missing or null.
    std::optional<QJsonValue> present(const char* key) const;
    static std::optional<qint64> wholeNumber(const QJsonValue& value);

    QJsonObject object_;
    bool ok_ = true;
};
