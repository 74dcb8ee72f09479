#pragma once

#include "app/Store/AIResponseDetailRecord.h"
#include "app/Store/HistoryRecord.h"
#include "app/Store/TranslationDetailRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class DatabaseQueue;
class SqliteDatabase;

namespace qm {
class Executor;
class Paths;
}

// Every interview kept on this computer, in the SQLite file "history.sqlite" in a folder of its
// own inside the Documents folder. All work runs one operation at a time on the store's serial
// database queue while the caller waits (`insertTranslationLater` excepted). Failures are logged
// and end in the operation's failure result (no id, an empty list, no list); nothing is thrown to
// callers. A store that could not open stays closed: every operation then returns its failure
// result at once.
//
// What an interview adds (its record as it starts, then its transcript lines and answers) is not
// lost to a database that is busy in another process, read-only for a while, or on a full disk: a
// statement waits for another connection's lock up to the busy timeout; a write that still cannot
// go in is kept in memory, in order, together with everything that follows it, and written from
// the background once the database takes writes again. The problem handler hears once when the
// history cannot be written for a while (or at all), and again only after everything kept had been
// written. What is still kept when the application quits (or the store goes) is saved to a file of
// the user's alone beside the database, which the next start writes in, in order, a batch at a
// time, before anything new. A file there that the application did not write that way (see
// `HeldWritesFile`) is moved aside unread, and kept.
class HistoryStore {
public:
    // The folder inside the Documents folder that holds the database.
    static const char* const directoryName;

    struct Options {
        int busyTimeoutMs = 1000;         // how long a statement waits for another connection's lock
        double retrySeconds = 2;          // how often lines kept in memory are tried again
        double lockNoticeSeconds = 30;    // a lock is said once lines have waited this long
        qm::Executor* timer = nullptr;    // where the retries are timed; default the global queue
        // Held writes go in this many (or about a megabyte of text) to a transaction, each batch a
        // task of the store's queue of its own, handed over through `timer`: what comes meanwhile
        // (a list being read, a quit) does not wait for them all.
        int heldBatchRows = 500;
    };

    // The application's store over the user's Documents folder, opened on first use and kept for
    // the life of the process.
    static HistoryStore& shared();

    // A store over the given Documents folder, opened at once.
    explicit HistoryStore(const qm::Paths& paths);
    HistoryStore(const qm::Paths& paths, Options options);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Returns the record's own id once it is stored, or held as the interview's lines are (for a
    // database that does not take writes for a while), to be written ahead of them; nothing when
    // the insert failed for good (the caller learns why from `writeProblem`).
    std::optional<qint64> insertHistory(const HistoryRecord& record);
    void insertTranslation(const TranslationDetailRecord& record);
    // The same without waiting: the line is written (or its failure logged) on the store's queue,
    // before anything asked of the store afterwards. For callers that must not wait on the disk.
    void insertTranslationLater(const TranslationDetailRecord& record);
    void insertAIResponse(const AIResponseDetailRecord& record);
    // Fills the answer into every transcript line of that answer stream in one interview: another
    // interview's lines that happen to carry the same stream id keep their own answers.
    void updateAIResultText(qint64 historyId, qint64 streamID, const QString& aiResultText);
    // Changes only the name shown in the list; failures are silent.
    void renameHistory(std::optional<qint64> id, const QString& historyFileName);

    QList<HistoryRecord> fetchAllHistory(); // newest first
    // The rows of one interview, oldest first; the oldest `limit` only when `limit` is not negative.
    QList<TranslationDetailRecord> fetchTranslations(qint64 historyId, qint64 limit = -1);
    QList<AIResponseDetailRecord> fetchAIResponses(qint64 historyId, qint64 limit = -1);
    // Interviews whose list name contains `keyword` ("%" and "_" in it act as LIKE wildcards),
    // newest first; nothing on failure.
    std::optional<QList<HistoryRecord>> searchHistory(const QString& keyword);
    // The first `limit` interviews of `fetchAllHistory` (empty `keyword`) or of `searchHistory`
    // (any other), in the same order: a list shows them before the whole list is read.
    std::optional<QList<HistoryRecord>> newestHistory(const QString& keyword, qint64 limit);
    // The statement behind `newestHistory`: the keyword (when there is one) and the limit are its
    // arguments.
    static const std::string& newestHistorySql(bool withKeyword);
    // Deletes the interview with its transcript lines and answers (not its audio file) and
    // returns the interviews that remain, newest first; nothing on failure.
    std::optional<QList<HistoryRecord>> deleteHistory(qint64 id);

    // Why the last write that failed failed, in the user's words; empty while the store is open
    // and no write has failed.
    QString writeProblem() const;

    // Told, on the store's queue, when the history cannot be written (see above): a title and a
    // sentence for the user.
    using ProblemHandler = std::function<void(const QString& title, const QString& message)>;
    void setProblemHandler(ProblemHandler handler);
    // Told, on the store's queue, once everything kept through a problem the user was told of has
    // been written: the problem has passed.
    using RecoveryHandler = std::function<void()>;
    void setRecoveryHandler(RecoveryHandler handler);

    // Lines and answers kept in memory until the database takes them.
    std::size_t heldWrites();
    // At the application's quit: tries what is held once more (without waiting for another
    // connection's lock: the quit has no time for that), saves what is still held for the next
    // start, and then calls `done` on the store's queue. Anything held after that is saved as it
    // comes. Work handed to the store earlier comes first, each waiting for a lock up to the busy
    // timeout, so `done` may come after the quit has stopped waiting for it.
    void finishAtQuit(std::function<void()> done);
    // The same, waiting until it is done, after whatever was handed to the store before it: the
    // last thing before the process ends and takes what is held in memory along.
    void finishAtQuitAndWait();

    static const QString problemTitle;

private:
    // A transcript line or answer on its way to the database.
    struct HeldWrite {
        std::function<void(SqliteDatabase&)> block;
        QString successLine;
        QString failureText;
        QJsonObject saved; // what the file of held writes keeps of it
        // For a write saved at an earlier quit: whether it is in the database already.
        std::function<bool(SqliteDatabase&)> alreadyIn;
    };
    // Writes `write` after everything held before it; keeps it when the database does not take
    // it now for a reason that may pass.
    void writeInOrder(HeldWrite write);
    // The same without waiting for it.
    void writeInOrderLater(HeldWrite write);
    // On the queue: the decision of `writeInOrder`; true when the write went in or is held.
    // `quiet`, for an interview's start: a failure that will not pass is the caller's to tell, and
    // one that may is told at the retries, once the interview's window hears the store.
    bool writeOrHold(HeldWrite write, bool quiet = false);
    static HeldWrite historyWrite(const HistoryRecord& record);
    static HeldWrite translationWrite(const TranslationDetailRecord& record);
    static HeldWrite aiResponseWrite(const AIResponseDetailRecord& record);
    static HeldWrite answerTextWrite(qint64 historyId, qint64 streamID, const QString& aiResultText);
    // A write saved at an earlier quit; one that may already be in the database (the process
    // ended between writing it and removing the file) is not written twice.
    static std::optional<HeldWrite> restoredWrite(const QJsonObject& saved);
    // The file of writes saved at an earlier quit, read and made into writes on a thread of its
    // own, so that the queue reads lists meanwhile; what is written meanwhile waits behind it.
    struct Restore {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        bool found = false;            // a file was there
        QString failure;               // why it is not read
        std::deque<HeldWrite> writes;  // what it holds, in order
        qsizetype unknown = 0;         // its entries that this version cannot write
    };
    static void readHeldFile(const QString& path, Restore& restore);
    // On the queue: takes the writes saved at an earlier quit in ahead of anything new, once they
    // have been read (waiting for that if need be); nothing once done.
    void restoreHeld();
    // On the queue: saves what is held (after what this quit saved already) to the file of held
    // writes, which the next start writes in; nothing of it stays in memory.
    void keepForNextStart();
    // On the queue: the work of `finishAtQuit`.
    void keepAtQuit();
    // On the queue: writes what is held, in order, batch by batch, until the database refuses
    // again; the batches after the first go on in tasks of their own (none with `oneBatch`).
    void writeHeld(bool oneBatch = false);
    // On the queue: the next batch of held writes follows in a task of its own, once.
    void scheduleNextBatch();
    // On the queue: how many of the first held writes go into the next transaction.
    std::size_t nextBatchLength() const;
    // On the queue: a file of held writes that is not read is kept under another name.
    void setAside(const QString& why);
    void scheduleRetry();
    // On the queue: says a problem once per spell of held lines.
    void noticeProblem(int code, const QString& description);
    void tellUser(const QString& message);
    static QString problemText(int code, const QString& description);

    void openStore(const qm::Paths& paths);
    // Inserts in one write block; logs `successLine`, or `failureText` with the error.
    template <typename Record>
    bool insertRecord(const Record& record, const QString& successLine, const QString& failureText);
    // The rows of one interview from a detail table, oldest first; logs `failureText` with the error.
    template <typename Record>
    QList<Record> fetchDetails(const std::string& sql, qint64 historyId, qint64 limit, const QString& failureText);
    static void createSchema(SqliteDatabase& db);

    const Options options_;
    std::atomic<int> lastFailureCode_{0};
    mutable std::mutex problemMutex_;
    QString lastFailure_;
    ProblemHandler problemHandler_;
    RecoveryHandler recoveryHandler_;
    bool closedTold_ = false;
    // The queue's own state, touched on the queue only.
    std::deque<HeldWrite> held_;
    std::optional<double> heldSince_;
    bool problemTold_ = false;
    bool retryScheduled_ = false;
    QString heldPath_;
    bool heldFromFile_ = false; // what is held includes the file's writes: the file goes with them
    // The file's writes are checked against the database until the first that was not in it
    // goes in: the process that saved them wrote them in order, so none after it is in either.
    bool checkRestored_ = false;
    std::size_t singly_ = 0;            // held writes to try one transaction each (one of them fails)
    bool continuationQueued_ = false;   // the next batch's task is on the queue
    bool quitSaved_ = false;    // held writes go to the file as they come
    QJsonArray savedAtQuit_;    // what the file keeps of those no longer held in memory
    // Lets a retry that fires after the store is gone do nothing.
    struct Alive {
        std::mutex mutex;
        HistoryStore* store;
    };
    std::shared_ptr<Alive> alive_;
    std::shared_ptr<Restore> restore_; // until the queue has taken the file's writes in
    std::thread restoreThread_;
    // Declared last: its queue has stopped before anything above goes.
    std::unique_ptr<DatabaseQueue> dbQueue;
};
