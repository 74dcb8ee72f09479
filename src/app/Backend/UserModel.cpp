/*
 * Fills a user record from a reply object, touching only the members whose values can be read; a
 * value that is not an object gives no record.
 */
#include "app/Backend/UserModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonObject>

std::optional<UserModel> UserModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    UserModel m;
    JsonFields::take(o, QStringLiteral("user_code"), m.user_code);
    JsonFields::take(o, QStringLiteral("nick_name"), m.nick_name);
    JsonFields::take(o, QStringLiteral("country_code"), m.country_code);
    JsonFields::take(o, QStringLiteral("phone"), m.phone);
    JsonFields::take(o, QStringLiteral("point"), m.point);
    // This picks the integer overload of take, so a duration of "90" reads as 90.
    JsonFields::take(o, QStringLiteral("duration"), m.duration);
    JsonFields::take(o, QStringLiteral("last_login_at"), m.last_login_at);
    return m;
}
