#pragma once

#include "app/Backend/UserModel.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The "data" of the login replies and of the user-info reply.
struct LoginUserModel {
    std::optional<QStringList> rights;
    std::optional<QString> token;
    std::optional<UserModel> user;

    static std::optional<LoginUserModel> fromJson(const QJsonValue& value);
    bool operator==(const LoginUserModel&) const = default;
};
