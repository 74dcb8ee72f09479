/*
 * Holds the user part of a login reply, with optionals that keep a missing string apart from an
 * empty one.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The "user" member of a login reply.
struct UserModel {
    std::optional<QString> user_code;
    std::optional<QString> nick_name;
    std::optional<QString> country_code;
    std::optional<QString> phone;
    std::optional<QString> point;
    // Has no unset state: 0 can mean missing, unreadable or truly zero.
    qint64 duration = 0;
    std::optional<QString> last_login_at;

    static std::optional<UserModel> fromJson(const QJsonValue& value);
    bool operator==(const UserModel&) const = default;
};
