#pragma once

#include "app/Store/LocalClock.h"

#include <QString>
#include <optional>

class SqliteStatement;

// One interview: a row of the table `historyRecord`.
struct HistoryRecord {
    std::optional<qint64> id; // the interview's start time in whole seconds since 1970
    QString title;
    double timeStr = 0; // creation time, seconds since 1970; orders the list
    QString audioFileName; // the audio file in the Documents folder, without extension
    std::optional<QString> sourceLanguage;
    std::optional<QString> resultLanguage;
    qint64 modelType = 0; // 0 recognise and translate, 1 recognise only
    qint64 antoAnswerType = 0; // 0 automatic answers, 1 answers on request
    std::optional<QString> historyFileName; // the name shown in the list; renamed and searched
    QString time = LocalClock::nowText();

    HistoryRecord() = default; // stamped with the current local time
    explicit HistoryRecord(QString time)
        : time(std::move(time))
    {
    }

    bool operator==(const HistoryRecord&) const = default;

    static const char* const insertSql;
    // The columns in field order, for SELECTs that `fromRow` reads.
    static const char* const columns;
    void bindInsert(SqliteStatement& statement) const;
    static HistoryRecord fromRow(const SqliteStatement& row);
};
