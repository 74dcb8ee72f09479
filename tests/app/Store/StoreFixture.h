/*
 * Gives tests a history store over a temporary folder, together with helpers that build records
 * and read results back as text. A test calls open() first, writes the built records through the
 * returned store, then checks them through the store or through a second connection to the same
 * database file. The folder, the log capture and the store live as long as the test object, so a
 * store can be closed and opened again over the same data.
 */
#pragma once

#include "app/Store/HistoryStore.h"
#include "app/Store/SqliteDatabase.h"
#include "platform/log/LogCapture.h"
#include "platform/paths/Paths.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// An empty list and a list holding one empty text both print as {}.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

// A temporary Documents folder with a store over it, and the log lines the store writes.
class StoreFixture : public ::testing::Test {
protected:
    QString documents() const { return tmp_.path() + "/Documents"; }
    QString storeDirectory() const { return documents() + "/" + HistoryStore::directoryName; }
    QString databasePath() const { return storeDirectory() + "/history.sqlite"; }

    HistoryStore& open()
    {
        // The old store goes before the new one is built, so two stores never hold the file at
        // once. References from earlier calls end here.
        store_.reset();
        store_ = std::make_unique<HistoryStore>(qm::Paths(documents()));
        return *store_;
    }
    void close() { store_.reset(); }

    // A connection of the test's own to the store's file, to look at what the store wrote.
    std::unique_ptr<SqliteDatabase> inspect() const { return std::make_unique<SqliteDatabase>(databasePath()); }

    // Every row of a one-column query, as text.
    static QStringList column(SqliteDatabase& db, const char* sql)
    {
        QStringList values;
        auto statement = db.prepare(sql);
        while (statement.step())
            values.append(statement.optionalText(0).value_or("NULL"));
        return values;
    }

    static HistoryRecord interview(qint64 id, std::optional<QString> name, double timeStr = 0)
    {
        HistoryRecord r;
        r.id = id;
        r.title = QStringLiteral("AI面试%1").arg(id);
        // A time of 0 means none was given, so the id is used: id 3 gets 3.0.
        r.timeStr = timeStr ? timeStr : double(id);
        r.audioFileName = r.title;
        r.historyFileName = std::move(name);
        return r;
    }

    static TranslationDetailRecord line(qint64 historyId, double timeStr, qint64 streamID = 0)
    {
        TranslationDetailRecord t;
        t.historyId = historyId;
        t.timeStr = timeStr;
        t.sourceText = QStringLiteral("line %1").arg(timeStr);
        t.resultText = QStringLiteral("译文 %1").arg(timeStr);
        t.sourceColor = "#f9f9f9";
        t.resultColor = "#a0a0a0";
        t.streamID = streamID;
        t.startTime = qint64(timeStr);
        // The fraction is cut off: 12.5 gives start 12 and end 14.
        t.endTime = qint64(timeStr) + 2;
        return t;
    }

    static AIResponseDetailRecord answer(qint64 historyId, double timeStr)
    {
        AIResponseDetailRecord a;
        a.historyId = historyId;
        a.timeStr = timeStr;
        a.aiQuestionText = QStringLiteral("question %1").arg(timeStr);
        a.aiResultText = QStringLiteral("answer %1").arg(timeStr);
        return a;
    }

    static QStringList names(const QList<HistoryRecord>& list)
    {
        QStringList out;
        for (const auto& r : list)
            out.append(r.historyFileName.value_or("NULL"));
        return out;
    }

    // Members are destroyed in reverse order, so the store closes before the capture ends and the
    // folder is removed.
    QTemporaryDir tmp_;
    qm::LogCapture log_;
    std::unique_ptr<HistoryStore> store_;
};
