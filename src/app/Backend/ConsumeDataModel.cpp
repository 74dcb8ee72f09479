/*
 * Reads one list of consume records with its total; a value that is no object gives nullopt.
 */
#include "app/Backend/ConsumeDataModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>

std::optional<ConsumeDataModel> ConsumeDataModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ConsumeDataModel m;
    if (const QJsonValue rows = o.value(QStringLiteral("data")); rows.isArray()) {
        QList<ConsumeModel> list;
        for (const QJsonValue& row : rows.toArray()) {
            // Rows that do not parse are skipped: three rows with one bad give a list of two.
            if (auto consume = ConsumeModel::fromJson(row))
                list.append(*consume);
        }
        m.data = list;
    }
    JsonFields::take(o, QStringLiteral("total"), m.total);
    return m;
}
