#pragma once

#include "app/Store/AIResponseDetailRecord.h"
#include "app/Store/HistoryRecord.h"
#include "app/Store/TranslationDetailRecord.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <string>

class DatabaseQueue;
class SqliteDatabase;

namespace qm {
class Paths;
}

// Every interview kept on this computer, in the SQLite file "history.sqlite" in a folder of its
// own inside the Documents folder. All work runs one operation at a time on the store's serial
// database queue while the caller waits. Failures are logged and end in the operation's failure
// result (no id, an empty list, no list); nothing is thrown to callers. A store that could not
// open stays closed: every operation then returns its failure result at once.
class HistoryStore {
public:
    // The folder inside the Documents folder that holds the database.
    static const char* const directoryName;

    // The application's store over the user's Documents folder, opened on first use and kept for
    // the life of the process.
    static HistoryStore& shared();

    // A store over the given Documents folder, opened at once.
    explicit HistoryStore(const qm::Paths& paths);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Returns the record's own id once it is stored; nothing when the insert failed.
    std::optional<qint64> insertHistory(const HistoryRecord& record);
    void insertTranslation(const TranslationDetailRecord& record);
    void insertAIResponse(const AIResponseDetailRecord& record);
    // Fills the answer into every transcript line of that answer stream in one interview: another
    // interview's lines that happen to carry the same stream id keep their own answers.
    void updateAIResultText(qint64 historyId, qint64 streamID, const QString& aiResultText);
    // Changes only the name shown in the list; failures are silent.
    void renameHistory(std::optional<qint64> id, const QString& historyFileName);

    QList<HistoryRecord> fetchAllHistory(); // newest first
    QList<TranslationDetailRecord> fetchTranslations(qint64 historyId); // oldest first
    QList<AIResponseDetailRecord> fetchAIResponses(qint64 historyId); // oldest first
    // Interviews whose list name contains `keyword` ("%" and "_" in it act as LIKE wildcards),
    // newest first; nothing on failure.
    std::optional<QList<HistoryRecord>> searchHistory(const QString& keyword);
    // Deletes the interview with its transcript lines and answers (not its audio file) and
    // returns the interviews that remain, newest first; nothing on failure.
    std::optional<QList<HistoryRecord>> deleteHistory(qint64 id);

private:
    void openStore(const qm::Paths& paths);
    // Inserts in one write block; logs `successLine`, or `failureText` with the error.
    template <typename Record>
    bool insertRecord(const Record& record, const QString& successLine, const QString& failureText);
    // The rows of one interview from a detail table, oldest first; logs `failureText` with the error.
    template <typename Record>
    QList<Record> fetchDetails(const std::string& sql, qint64 historyId, const QString& failureText);
    static void createSchema(SqliteDatabase& db);

    std::unique_ptr<DatabaseQueue> dbQueue;
};
