#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The resume bound to the user: the model service's file id, the file name and when it was bound.
struct UserResumeInfo {
    QString resume_id;
    QString resume_name;
    QString created_at;

    // Reads the three members loosely; anything missing is an empty string.
    static UserResumeInfo fromJson(const QJsonValue& value);

    // Coded keys: all three required.
    QJsonObject encode() const;
    static std::optional<UserResumeInfo> decode(const QJsonObject& object);

    bool operator==(const UserResumeInfo&) const = default;
};
