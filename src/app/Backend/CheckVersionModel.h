/*
 * Declares a plain, comparable record of one release: the numbers start at usable values, the
 * texts as nullopt, which differs from an empty text.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The newest release as the version check reports it.
struct CheckVersionModel {
    qint64 build = 1;
    std::optional<QString> version;
    std::optional<QString> content;
    std::optional<QString> package_value;
    qint64 min_build = 1;
    std::optional<QString> min_version;
    qint64 is_force = 0;

    static std::optional<CheckVersionModel> fromJson(const QJsonValue& value);
    bool operator==(const CheckVersionModel&) const = default;
};
