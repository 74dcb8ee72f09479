#pragma once

#include "app/Store/LocalClock.h"

#include <QString>
#include <optional>

class SqliteStatement;

// One final transcript line of an interview: a row of the table `translationDetailRecord`.
struct TranslationDetailRecord {
    std::optional<qint64> id; // absent when inserting: the database assigns it
    qint64 historyId = 0; // the interview the line belongs to
    QString time = LocalClock::nowText();
    double timeStr = 0; // when the line was stored, seconds since 1970; orders the lines
    QString sourceText;
    QString resultText;
    QString sourceColor; // hex colour text such as "#f9f9f9"
    QString resultColor;
    qint64 streamID = 0; // the answer stream that answers this line
    QString aiResultText; // empty until the answer is filled in
    qint64 startTime = 0;
    qint64 endTime = 0;

    TranslationDetailRecord() = default; // stamped with the current local time
    explicit TranslationDetailRecord(QString time)
        : time(std::move(time))
    {
    }

    bool operator==(const TranslationDetailRecord&) const = default;

    static const char* const insertSql;
    static const char* const columns;
    void bindInsert(SqliteStatement& statement) const;
    static TranslationDetailRecord fromRow(const SqliteStatement& row);
};
