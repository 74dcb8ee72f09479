#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// JSON text in and out, for any top-level value: replies and stored settings may hold a bare
// string, number, boolean or null as well as an object or an array.
class JsonText {
public:
    // The value of `text`, or nothing when it is empty or not exactly one JSON value. `error`
    // (optional) receives the reason.
    static std::optional<QJsonValue> parse(const QByteArray& text, QString* error = nullptr);
    static std::optional<QJsonValue> parse(const QString& text, QString* error = nullptr) { return parse(text.toUtf8(), error); }

    // UTF-8 JSON text of `value`; pretty-printed objects and arrays when `pretty`.
    static QByteArray render(const QJsonValue& value, bool pretty = false);
};
