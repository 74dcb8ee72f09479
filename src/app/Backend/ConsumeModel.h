#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One consumption row: what was consumed, for how long, and when.
struct ConsumeModel {
    std::optional<QString> function;
    qint64 time_package = 0; // seconds
    qint64 duration = 0;
    std::optional<QString> created_at;

    static std::optional<ConsumeModel> fromJson(const QJsonValue& value);
    bool operator==(const ConsumeModel&) const = default;
};
