#pragma once

#include "app/Store/LocalClock.h"
#include "app/Store/TranslationHistoryDetailsCommnetModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One transcript row as the screens hold it (the live window's rows and the transcript cells).
// Not a database record: the stored form of a line is `TranslationDetailRecord`.
struct QMTranslationHistoryDetailsModel {
    QString time = LocalClock::nowText(); // "yyyy-MM-dd HH:mm:ss", local time when the row was made
    double timeStr = 0; // the same moment, seconds since 1970
    QString sourceText; // the recognised text
    QString resultText; // its translation
    QString sourceColor = QStringLiteral("#f9f9f9");
    QString resultColor = QStringLiteral("#f9f9f9");
    std::optional<qint64> tagArea;
    std::optional<qint64> start;
    std::optional<qint64> end = 0;
    std::optional<QStringList> images = QStringList();
    qint64 font = 14; // points
    bool isPIP = false;
    bool isComment = false;
    QList<TranslationHistoryDetailsCommnetModel> commentList;
    std::optional<qint64> segId;
    std::optional<QString> isShowIndex;
    qint64 index = 0; // the row's number in its transcript
    qint64 surperIndex = 0;
    bool isCollect = false;
    bool isMine = true;
    bool isOne = true;
    qint64 streamID = 0; // the answer stream that answers the row

    QMTranslationHistoryDetailsModel() = default; // the default row, stamped with the current local time
    explicit QMTranslationHistoryDetailsModel(QString time)
        : time(std::move(time))
    {
    }

    bool operator==(const QMTranslationHistoryDetailsModel&) const = default;

    // Keyed form (also how the typed settings keep a record): keys are the field names; absent
    // optional fields are left out.
    QJsonObject encode() const;
    // Nothing when a required key is missing or a value has the wrong type; a missing or null
    // optional key gives an absent field; unknown keys are ignored.
    static std::optional<QMTranslationHistoryDetailsModel> decode(const QJsonObject& object);

    static QJsonArray encodeList(const QList<QMTranslationHistoryDetailsModel>& list);
    static std::optional<QList<QMTranslationHistoryDetailsModel>> decodeList(const QJsonValue& value);
};
