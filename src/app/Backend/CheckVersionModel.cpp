/*
 * Reads the version check's answer into a record. Only a value that is no object gives nullopt; an
 * empty object still gives a record.
 */
#include "app/Backend/CheckVersionModel.h"

#include "app/Backend/JsonFields.h"

#include <QJsonObject>

std::optional<CheckVersionModel> CheckVersionModel::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    CheckVersionModel m;
    // Nothing here checks how a single field went, so a caller cannot tell from the result that
    // one was absent.
    JsonFields::take(o, QStringLiteral("build"), m.build);
    JsonFields::take(o, QStringLiteral("version"), m.version);
    JsonFields::take(o, QStringLiteral("content"), m.content);
    JsonFields::take(o, QStringLiteral("package_value"), m.package_value);
    JsonFields::take(o, QStringLiteral("min_build"), m.min_build);
    JsonFields::take(o, QStringLiteral("min_version"), m.min_version);
    JsonFields::take(o, QStringLiteral("is_force"), m.is_force);
    return m;
}
