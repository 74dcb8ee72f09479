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

    // Keyed form (also how the typed settings keep a record): keys are the field names; absent
    // optional fields are left out.
    QJsonObject encode() const;
    // Nothing when a required key is missing or a value has the wrong type; unknown keys are ignored.
    static std::optional<TranslationHistoryDetailsCommnetModel> decode(const QJsonObject& object);

    static QJsonArray encodeList(const QList<TranslationHistoryDetailsCommnetModel>& list);
    static std::optional<QList<TranslationHistoryDetailsCommnetModel>> decodeList(const QJsonValue& value);
};
