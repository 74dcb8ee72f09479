#pragma once

#include "app/Backend/JsonText.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Records kept in the user defaults: one data value per key holding the record's UTF-8 JSON text
// (its coded keys). Storing nothing removes the key; a missing key, a value that is not data, or
// text that does not decode all read as nothing. `T` provides `QJsonObject encode() const` and
// `static std::optional<T> decode(const QJsonObject&)`.
class TypedSettings {
public:
    template <class T>
    static std::optional<T> read(const qm::UserDefaults& defaults, const QString& key)
    {
        const std::optional<QByteArray> data = defaults.data(key);
        if (!data)
            return std::nullopt;
        const std::optional<QJsonValue> value = JsonText::parse(*data);
        if (!value || !value->isObject())
            return std::nullopt;
        return T::decode(value->toObject());
    }

    template <class T>
    static void write(qm::UserDefaults& defaults, const QString& key, const std::optional<T>& record)
    {
        if (!record) {
            defaults.remove(key);
            return;
        }
        defaults.setData(key, JsonText::render(record->encode()));
    }
};
