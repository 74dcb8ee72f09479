#pragma once

#include "app/Store/LocalClock.h"

#include <QString>
#include <optional>

class SqliteStatement;

// One question sent from the question box with its complete answer: a row of the table
// `aiResponseDetailRecord`.
struct AIResponseDetailRecord {
    std::optional<qint64> id; // absent when inserting: the database assigns it
    qint64 historyId = 0; // the interview
    QString time = LocalClock::nowText();
    double timeStr = 0; // when the answer was stored, seconds since 1970; orders the answers
    QString aiQuestionText;
    QString aiResultText;

    AIResponseDetailRecord() = default; // stamped with the current local time
    explicit AIResponseDetailRecord(QString time)
        : time(std::move(time))
    {
    }

    bool operator==(const AIResponseDetailRecord&) const = default;

    static const char* const insertSql;
    static const char* const columns;
    void bindInsert(SqliteStatement& statement) const;
    static AIResponseDetailRecord fromRow(const SqliteStatement& row);
};
