/*
 * Moves the three resume strings between JSON and memory, loosely for replies and strictly for
 * stored records; the encoded form uses the same keys as both readers.
 */
#include "app/Backend/UserResumeInfo.h"

#include "app/Backend/JsonFields.h"

UserResumeInfo UserResumeInfo::fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    // Aggregate initialisation: the values must stay in the order in which the struct declares its
    // members.
    return {JsonFields::stringOrEmpty(o, QStringLiteral("resume_id")),
            JsonFields::stringOrEmpty(o, QStringLiteral("resume_name")),
            JsonFields::stringOrEmpty(o, QStringLiteral("created_at"))};
}

QJsonObject UserResumeInfo::encode() const
{
    return {{QStringLiteral("resume_id"), resume_id},
            {QStringLiteral("resume_name"), resume_name},
            {QStringLiteral("created_at"), created_at}};
}

std::optional<UserResumeInfo> UserResumeInfo::decode(const QJsonObject& o)
{
    UserResumeInfo m;
    // The chain stops at the first key that is missing or not a string, and the partly filled
    // record is then discarded.
    const bool ok = JsonFields::require(o, QStringLiteral("resume_id"), m.resume_id)
        && JsonFields::require(o, QStringLiteral("resume_name"), m.resume_name)
        && JsonFields::require(o, QStringLiteral("created_at"), m.created_at);
    return ok ? std::optional(m) : std::nullopt;
}
