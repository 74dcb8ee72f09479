/*
 * Reads one consumption row from JSON: anything but an object yields no row, while members are
 * read one by one into a default-built row that is returned.
 */
#include "app/Backend/ConsumeModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonObject>

std::optional<ConsumeModel> ConsumeModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ConsumeModel m;
    JsonFields::take(o, QStringLiteral("function"), m.function);
    JsonFields::take(o, QStringLiteral("time_package"), m.time_package);
    JsonFields::take(o, QStringLiteral("duration"), m.duration);
    JsonFields::take(o, QStringLiteral("created_at"), m.created_at);
    return m;
}
