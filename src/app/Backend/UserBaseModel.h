#pragma once

#include "app/Backend/UserResumeInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qm {
class UserDefaults;
}

// The logged-in user's record, built from the "user" member of a login or user-info reply and
// cached in the settings under "userInfo".
struct UserBaseModel {
    QString user_code;
    QString nick_name;
    QString country_code;
    QString phone;
    QString point;
    qint64 duration = 0;
    QString last_login_at;
    std::optional<UserResumeInfo> resume;
    qint64 type = 0;
    qint64 foreign_time_package = 0;
    qint64 total_foreign_time_package = 0;
    qint64 total_time_package = 0;
    qint64 time_package = 0;
    qint64 sumTimePackage = 0;      // remaining interview time, seconds
    qint64 sumTotalTimePackage = 0; // total interview time, seconds

    inline static const QString settingsKey = QStringLiteral("userInfo");

    // Always a complete record: loose readings, "" and 0 for what is missing, and a resume that
    // is present even when the reply has none (its three strings then empty).
    static UserBaseModel fromJson(const QJsonValue& value);

    // Coded keys: every field is written ("resume" only when present); every key but "resume"
    // is required to read a record back.
    QJsonObject encode() const;
    static std::optional<UserBaseModel> decode(const QJsonObject& object);

    // The record cached under "userInfo"; writing nothing removes it.
    static std::optional<UserBaseModel> stored(const qm::UserDefaults& defaults);
    static void store(qm::UserDefaults& defaults, const std::optional<UserBaseModel>& record);

    bool operator==(const UserBaseModel&) const = default;
};
