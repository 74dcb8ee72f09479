/*
 * Reads one country row from JSON: only an object gives a row, and its members are read by key
 * into optional fields, so a row can come back without some of them.
 */
#include "app/Backend/CountryListModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonObject>

std::optional<CountryListModel> CountryListModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    CountryListModel m;
    JsonFields::take(o, QStringLiteral("code"), m.code);
    JsonFields::take(o, QStringLiteral("name_en"), m.name_en);
    JsonFields::take(o, QStringLiteral("country_code"), m.country_code);
    JsonFields::take(o, QStringLiteral("first_letters"), m.first_letters);
    JsonFields::take(o, QStringLiteral("name_zn"), m.name_zn);
    return m;
}
