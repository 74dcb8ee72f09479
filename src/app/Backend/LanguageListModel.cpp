/*
 * Converts language records between JSON, memory and the settings. One table pairs JSON keys with
 * the string members they fill, and reading, encoding and decoding all walk it, so they agree on
 * the keys; the integer ID is handled beside it. Reply values go through the loose reading, which
 * fills gaps, while stored records pass through TypedSettings, which calls the strict decoding and
 * reads an incomplete record as absent.
 */
#include "app/Backend/LanguageListModel.h"

#include "app/Backend/JsonFields.h"
#include "app/Backend/TypedSettings.h"

namespace {

const QString kId = QStringLiteral("ID");

// A string member added to the struct must be added here too, or it is neither read nor written.
// Once added, records stored without its key no longer decode.
const QList<QPair<QString, QString LanguageListModel::*>>& stringFields()
{
    static const QList<QPair<QString, QString LanguageListModel::*>> fields{
        {QStringLiteral("name"), &LanguageListModel::name},
        {QStringLiteral("original_key"), &LanguageListModel::original_key},
        {QStringLiteral("translation_key"), &LanguageListModel::translation_key},
        {QStringLiteral("first_letters"), &LanguageListModel::first_letters},
    };
    return fields;
}

} // namespace

LanguageListModel LanguageListModel::fromJson(const QJsonValue& value)
{
    // toObject gives an empty object for any other kind of value, so such input yields ID 0 and
    // empty strings.
    const QJsonObject o = value.toObject();
    LanguageListModel m;
    m.ID = JsonFields::integerOrZero(o, kId);
    for (const auto& [key, field] : stringFields())
        m.*field = JsonFields::stringOrEmpty(o, key);
    return m;
}

LanguageListModel LanguageListModel::defaultFor(const QString& key)
{
    // Only the right key gets English; any other key, known or not, falls through to Chinese.
    if (key == rightKey) {
        return fromJson(QJsonObject{{kId, 135},
                                    {QStringLiteral("name"), QStringLiteral("英语（美国）")},
                                    {QStringLiteral("original_key"), QStringLiteral("en-US")},
                                    {QStringLiteral("translation_key"), QStringLiteral("en")},
                                    {QStringLiteral("first_letters"), QStringLiteral("Y")}});
    }
    return fromJson(QJsonObject{{kId, 128},
                                {QStringLiteral("name"), QStringLiteral("中文（简体）")},
                                {QStringLiteral("original_key"), QStringLiteral("zh-CN")},
                                {QStringLiteral("translation_key"), QStringLiteral("zh-Hans")},
                                {QStringLiteral("first_letters"), QStringLiteral("Z")}});
}

QJsonObject LanguageListModel::encode() const
{
    QJsonObject o{{kId, ID}};
    for (const auto& [key, field] : stringFields())
        o.insert(key, this->*field);
    return o;
}

std::optional<LanguageListModel> LanguageListModel::decode(const QJsonObject& o)
{
    LanguageListModel m;
    // One missing or mistyped key drops the whole record, so a partly filled m is never returned.
    if (!JsonFields::require(o, kId, m.ID))
        return std::nullopt;
    for (const auto& [key, field] : stringFields()) {
        if (!JsonFields::require(o, key, m.*field))
            return std::nullopt;
    }
    return m;
}

std::optional<LanguageListModel> LanguageListModel::stored(const qm::UserDefaults& defaults, const QString& key)
{
    return TypedSettings::read<LanguageListModel>(defaults, key);
}

void LanguageListModel::store(qm::UserDefaults& defaults, const QString& key, const std::optional<LanguageListModel>& record)
{
    TypedSettings::write(defaults, key, record);
}
