#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// A comment attached to a transcript row.
struct TranslationHistoryDetailsCommnetModel {
    QString commentText;
    QString timeText;
    std::optional<qint64> time;
    qint64 index = 0;
    std::optional<qint64> cellIndex;

    bool operator==(const TranslationHistoryDetailsCommnetModel&) const = default;

    // Keyed form: keys are the field names; absent optional fields are left out.
    QJsonObject toJson() const;
    // Nothing when a required key is missing or a value has the wrong type; unknown keys are ignored.
    static std::optional<TranslationHistoryDetailsCommnetModel> fromJson(const QJsonValue& value);

    static QJsonArray toJsonArray(const QList<TranslationHistoryDetailsCommnetModel>& list);
    static std::optional<QList<TranslationHistoryDetailsCommnetModel>> fromJsonArray(const QJsonValue& value);
};
