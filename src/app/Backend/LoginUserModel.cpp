/*
 * Builds the login record from a reply object, leaving members it cannot read unset.
 */
#include "app/Backend/LoginUserModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>

std::optional<LoginUserModel> LoginUserModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LoginUserModel m;
    // Entries that are neither string nor number are dropped, so ["a", null, 7] gives "a" and "7".
    // Without an array, rights stays unset rather than empty.
    if (const QJsonValue rights = o.value(QStringLiteral("rights")); rights.isArray()) {
        QStringList list;
        for (const QJsonValue& right : rights.toArray()) {
            if (auto s = JsonFields::looseString(right))
                list << *s;
        }
        m.rights = list;
    }
    JsonFields::take(o, QStringLiteral("token"), m.token);
    m.user = UserModel::fromJson(o.value(QStringLiteral("user")));
    return m;
}
