/*
 * Builds the user record from a reply and carries it to and from the settings. Two tables, one for
 * strings and one for integers, pair JSON keys with members and drive reading, encoding and
 * decoding alike, while the nested resume is handled separately because it is optional. Replies
 * are read loosely and always give a record; the cached copy is read strictly, so one bad field
 * makes the whole record read as absent.
 */
#include "app/Backend/UserBaseModel.h"

#include "app/Backend/JsonFields.h"
#include "app/Backend/TypedSettings.h"

namespace {

// The string fields, then the integer fields, by key.
struct Fields {
    // A plain member added to the struct needs an entry in the table of its type, or it is lost on
    // the way to and from JSON.
    QList<QPair<QString, QString UserBaseModel::*>> strings{
        {QStringLiteral("user_code"), &UserBaseModel::user_code},
        {QStringLiteral("nick_name"), &UserBaseModel::nick_name},
        {QStringLiteral("country_code"), &UserBaseModel::country_code},
        {QStringLiteral("phone"), &UserBaseModel::phone},
        {QStringLiteral("point"), &UserBaseModel::point},
        {QStringLiteral("last_login_at"), &UserBaseModel::last_login_at},
    };
    QList<QPair<QString, qint64 UserBaseModel::*>> integers{
        {QStringLiteral("duration"), &UserBaseModel::duration},
        {QStringLiteral("type"), &UserBaseModel::type},
        {QStringLiteral("foreign_time_package"), &UserBaseModel::foreign_time_package},
        {QStringLiteral("total_foreign_time_package"), &UserBaseModel::total_foreign_time_package},
        {QStringLiteral("total_time_package"), &UserBaseModel::total_time_package},
        {QStringLiteral("time_package"), &UserBaseModel::time_package},
        {QStringLiteral("sumTimePackage"), &UserBaseModel::sumTimePackage},
        {QStringLiteral("sumTotalTimePackage"), &UserBaseModel::sumTotalTimePackage},
    };
};

// Built once, on the first call, and constant from then on, so the conversions can share it.
const Fields& fields()
{
    static const Fields f;
    return f;
}

const QString kResume = QStringLiteral("resume");

} // namespace

UserBaseModel UserBaseModel::fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    UserBaseModel m;
    for (const auto& [key, field] : fields().strings)
        m.*field = JsonFields::stringOrEmpty(o, key);
    for (const auto& [key, field] : fields().integers)
        m.*field = JsonFields::integerOrZero(o, key);
    // UserResumeInfo::fromJson returns a plain value, so the optional is set here even if the key
    // is missing.
    m.resume = UserResumeInfo::fromJson(o.value(kResume));
    return m;
}

QJsonObject UserBaseModel::encode() const
{
    QJsonObject o;
    for (const auto& [key, field] : fields().strings)
        o.insert(key, this->*field);
    for (const auto& [key, field] : fields().integers)
        o.insert(key, this->*field);
    // Leaving the key out is what lets decode bring back an unset resume instead of one with empty
    // strings.
    if (resume)
        o.insert(kResume, resume->encode());
    return o;
}

std::optional<UserBaseModel> UserBaseModel::decode(const QJsonObject& o)
{
    UserBaseModel m;
    for (const auto& [key, field] : fields().strings) {
        if (!JsonFields::require(o, key, m.*field))
            return std::nullopt;
    }
    for (const auto& [key, field] : fields().integers) {
        if (!JsonFields::require(o, key, m.*field))
            return std::nullopt;
    }
    const QJsonValue resume = o.value(kResume);
    // Three cases: an object must decode in full or the record is refused, a missing or null
    // resume leaves the member unset, and any other type, such as a string, refuses the record.
    if (resume.isObject()) {
        m.resume = UserResumeInfo::decode(resume.toObject());
        if (!m.resume)
            return std::nullopt;
    } else if (!resume.isUndefined() && !resume.isNull()) {
        return std::nullopt;
    }
    return m;
}

std::optional<UserBaseModel> UserBaseModel::stored(const qm::UserDefaults& defaults)
{
    return TypedSettings::read<UserBaseModel>(defaults, settingsKey);
}

void UserBaseModel::store(qm::UserDefaults& defaults, const std::optional<UserBaseModel>& record)
{
    TypedSettings::write(defaults, settingsKey, record);
}
