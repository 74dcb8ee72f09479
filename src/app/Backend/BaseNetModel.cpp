/*
 * Reads the reply envelope: anything but an object gives nullopt, while an object gives a record
 * even if its `data` yields no list.
 */
#include "app/Backend/BaseNetModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonObject>

std::optional<BaseNetModel> BaseNetModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    BaseNetModel m;
    m.data = CountryListModel::fromJson(o.value(QStringLiteral("data")));
    JsonFields::take(o, QStringLiteral("code"), m.code);
    JsonFields::take(o, QStringLiteral("message"), m.message);
    return m;
}
