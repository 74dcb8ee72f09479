#pragma once

#include "app/Backend/JsonText.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

// Records kept in the user defaults: one data value per key holding the record's UTF-8 JSON text
// (its coded keys), or, for a `QList` of records, a JSON array of them. Storing nothing removes
// the key; a missing key, a value that is not data, or text that does not decode (for a list: any
// of its records) all read as nothing. A record type `T` provides `QJsonObject encode() const` and
// `static std::optional<T> decode(const QJsonObject&)`. Static helpers; thread-safe as the
// defaults are.
class TypedSettings {
    template <class T> struct ListOf : std::false_type {};
    template <class T> struct ListOf<QList<T>> : std::true_type {
        using Element = T;
    };

public:
    template <class T>
    static std::optional<T> read(const qm::UserDefaults& defaults, const QString& key)
    {
        const std::optional<QByteArray> data = defaults.data(key);
        if (!data)
            return std::nullopt;
        const std::optional<QJsonValue> value = JsonText::parse(*data);
        if (!value)
            return std::nullopt;
        if constexpr (ListOf<T>::value) {
            if (!value->isArray())
                return std::nullopt;
            T list;
            for (const QJsonValue& element : value->toArray()) {
                auto item = element.isObject() ? ListOf<T>::Element::decode(element.toObject()) : std::nullopt;
                if (!item)
                    return std::nullopt;
                list.append(std::move(*item));
            }
            return list;
        } else {
            if (!value->isObject())
                return std::nullopt;
            return T::decode(value->toObject());
        }
    }

    template <class T>
    static void write(qm::UserDefaults& defaults, const QString& key, const std::optional<T>& record)
    {
        if (!record) {
            defaults.remove(key);
            return;
        }
        if constexpr (ListOf<T>::value) {
            QJsonArray array;
            for (const auto& item : *record)
                array.append(item.encode());
            defaults.setData(key, JsonText::render(array));
        } else {
            defaults.setData(key, JsonText::render(record->encode()));
        }
    }
};
