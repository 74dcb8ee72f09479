/*
 * Turns the interview settings record into JSON and back, and hands it to the settings store under
 * `settingsKey`. One table pairs each integer key with its member, and `fromJson`, `encode` and
 * `decode` all loop over it, while the one string is handled beside it. `fromJson` always yields a
 * record; `decode` yields one only when every key passes.
 */
#include "app/Backend/AIInterviewModel.h"

#include "app/Backend/JsonFields.h"
#include "app/Backend/TypedSettings.h"

namespace {

const QString kPosition = QStringLiteral("positioname");

// A new integer setting added here is read and written by all three loops at once.
// `defaultSettings` has its own key list: a key left out there defaults to 0.
const QList<QPair<QString, qint64 AIInterviewModel::*>>& integerFields()
{
    static const QList<QPair<QString, qint64 AIInterviewModel::*>> fields{
        {QStringLiteral("modelType"), &AIInterviewModel::modelType},
        {QStringLiteral("antoAnswerType"), &AIInterviewModel::antoAnswerType},
        {QStringLiteral("generateAnswerType"), &AIInterviewModel::generateAnswerType},
        {QStringLiteral("deviceType"), &AIInterviewModel::deviceType},
        {QStringLiteral("answerFontSize"), &AIInterviewModel::answerFontSize},
        {QStringLiteral("sequenceType"), &AIInterviewModel::sequenceType},
    };
    return fields;
}

} // namespace

AIInterviewModel AIInterviewModel::fromJson(const QJsonValue& value)
{
    // A value that is no object becomes an empty one here, so the caller gets a blank record, not
    // a failure.
    const QJsonObject o = value.toObject();
    AIInterviewModel m;
    m.positioname = JsonFields::stringOrEmpty(o, kPosition);
    for (const auto& [key, field] : integerFields())
        m.*field = JsonFields::integerOrZero(o, key);
    return m;
}

AIInterviewModel AIInterviewModel::defaultSettings()
{
    return fromJson(QJsonObject{
        {QStringLiteral("positioname"), QString()},
        {QStringLiteral("modelType"), 0},
        {QStringLiteral("antoAnswerType"), 0},
        {QStringLiteral("generateAnswerType"), 0},
        {QStringLiteral("deviceType"), 0},
        {QStringLiteral("answerFontSize"), 14},
        {QStringLiteral("sequenceType"), 0},
    });
}

QJsonObject AIInterviewModel::encode() const
{
    QJsonObject o{{kPosition, positioname}};
    for (const auto& [key, field] : integerFields())
        o.insert(key, this->*field);
    return o;
}

std::optional<AIInterviewModel> AIInterviewModel::decode(const QJsonObject& o)
{
    AIInterviewModel m;
    if (!JsonFields::require(o, kPosition, m.positioname))
        return std::nullopt;
    for (const auto& [key, field] : integerFields()) {
        // One failed key discards the whole record, even when the fields before it were already
        // filled.
        if (!JsonFields::require(o, key, m.*field))
            return std::nullopt;
    }
    return m;
}

std::optional<AIInterviewModel> AIInterviewModel::stored(const qm::UserDefaults& defaults)
{
    return TypedSettings::read<AIInterviewModel>(defaults, settingsKey);
}

void AIInterviewModel::store(qm::UserDefaults& defaults, const std::optional<AIInterviewModel>& record)
{
    TypedSettings::write(defaults, settingsKey, record);
}
