#include "app/Store/HistoryStore.h"

#include "app/Store/DatabaseQueue.h"
#include "app/Store/HeldWritesFile.h"
#include "app/Store/SqliteDatabase.h"
#include "app/Store/SqliteError.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/paths/PrivateFiles.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

const char* const HistoryStore::directoryName = "QuillmateHistory";
const QString HistoryStore::problemTitle = QStringLiteral("历史记录暂时无法保存");

namespace {

using qm::Log;

// Search results are read in table order and put newest first here: sorting the finished
// records costs a fraction of what SQLite's sorter spends carrying whole rows through a sort.
const std::string& selectHistorySql()
{
    static const std::string sql = std::string("SELECT ") + HistoryRecord::columns + " FROM historyRecord";
    return sql;
}

const std::string& searchHistorySql()
{
    // The keyword is a bound argument: its "%" and "_" stay LIKE wildcards, nothing else in it
    // can change the statement.
    static const std::string sql
        = std::string("SELECT ") + HistoryRecord::columns + " FROM historyRecord WHERE historyFileName LIKE ?";
    return sql;
}

QList<HistoryRecord> newestFirst(QList<HistoryRecord> list)
{
    // Sorting small (time, position) pairs and moving each record once beats moving whole
    // records through the sort.
    std::vector<std::pair<double, qsizetype>> order;
    order.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        order.emplace_back(list[i].timeStr, i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<HistoryRecord> sorted;
    sorted.reserve(list.size());
    for (const auto& entry : order)
        sorted.append(std::move(list[entry.second]));
    return sorted;
}

const std::string& selectTranslationsSql()
{
    static const std::string sql = std::string("SELECT ") + TranslationDetailRecord::columns
        + " FROM translationDetailRecord WHERE historyId = ? ORDER BY timeStr ASC LIMIT ?";
    return sql;
}

const std::string& selectAIResponsesSql()
{
    static const std::string sql = std::string("SELECT ") + AIResponseDetailRecord::columns
        + " FROM aiResponseDetailRecord WHERE historyId = ? ORDER BY timeStr ASC LIMIT ?";
    return sql;
}

template <typename Record> QList<Record> readAll(SqliteStatement& statement)
{
    QList<Record> rows;
    while (statement.step())
        rows.append(Record::fromRow(statement));
    return rows;
}

QList<HistoryRecord> allHistory(SqliteDatabase& db)
{
    // The index on the time hands the rows over newest first (ties in table order), straight into
    // a list of their number: each record is moved once, into its place.
    QList<HistoryRecord> rows;
    {
        auto count = db.prepare("SELECT count(*) FROM historyRecord");
        if (count.step())
            rows.reserve(count.int64(0));
    }
    auto statement = db.prepare(HistoryStore::newestHistorySql(false).c_str());
    statement.bind(1, qint64(-1)); // no limit
    while (statement.step())
        rows.append(HistoryRecord::fromRow(statement));
    return rows;
}

} // namespace

HistoryStore& HistoryStore::shared()
{
    // Never destroyed: an answer stream's completion may still write through it while the process
    // exits. Every operation has finished when it returns, so nothing is left to close.
    static HistoryStore* store = new HistoryStore(qm::Paths::shared());
    return *store;
}

HistoryStore::HistoryStore(const qm::Paths& paths) : HistoryStore(paths, Options{})
{
}

HistoryStore::HistoryStore(const qm::Paths& paths, Options options)
    : options_(options), alive_(std::make_shared<Alive>())
{
    alive_->store = this;
    openStore(paths);
}

HistoryStore::~HistoryStore()
{
    {
        std::lock_guard lock(alive_->mutex);
        alive_->store = nullptr;
    }
    if (restoreThread_.joinable())
        restoreThread_.join();
    // What the database has not taken yet waits for the next start.
    if (dbQueue)
        dbQueue->perform([this] {
            if (!held_.empty())
                keepForNextStart();
        });
}

void HistoryStore::openStore(const qm::Paths& paths)
{
    const QString documents = paths.documents();
    if (documents.isEmpty()) {
        Log::line(QStringLiteral("数据库初始化失败：") + QStringLiteral("no Documents folder"));
        return;
    }
    const QString directory = documents + QLatin1Char('/') + QString::fromUtf8(directoryName);
    const std::filesystem::path directoryPath(directory.toStdString());
    std::error_code error;
    const bool exists = std::filesystem::exists(directoryPath, error);
    // The history is the user's alone: its folder is made 0700.
    if (!exists && !error && ::mkdir(directoryPath.c_str(), 0700) != 0)
        error = std::error_code(errno, std::generic_category());
    if (!error && !std::filesystem::is_directory(directoryPath, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
        Log::line(QStringLiteral("数据库初始化失败：") + QString::fromStdString(error.message()));
        return;
    }

    const QString path = directory + QStringLiteral("/history.sqlite");
    heldPath_ = directory + QStringLiteral("/history-held.json");
    Log::line(QStringLiteral("数据库路径：") + path);
    // Its files are the user's alone too, ones an earlier version made open included. SQLite gives
    // the write-ahead log and the shared-memory file the database file's own mode, so a database
    // file made here first, 0600, keeps them closed as well.
    qm::PrivateFiles::closeToOthers(directory);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        qm::PrivateFiles::closeToOthers(path + QLatin1String(suffix));
    qm::PrivateFiles::makeFile(path);
    try {
        // Opening waits for no lock: the first window is not held back by another process.
        auto db = std::make_unique<SqliteDatabase>(path);
        // A file the user may only read still lists its interviews, but nothing new can be kept.
        if (const auto refusal = db->writeRefusal())
            Log::line(QStringLiteral("数据库初始化失败：") + *refusal);
        // Outside any transaction: SQLite ignores this pragma inside one.
        db->execute("PRAGMA foreign_keys = ON");
        // Write-ahead logging: a commit syncs one append to the log instead of a journal and the
        // database, which keeps the synchronous insert of a transcript line well under a
        // millisecond while staying as durable. Where it cannot be switched on (the file busy in
        // another process), the store works as well with SQLite's default journal.
        try {
            db->execute("PRAGMA journal_mode = WAL");
        } catch (const SqliteError&) {
        }
        dbQueue = std::make_unique<DatabaseQueue>(std::move(db), "history.db");
    } catch (const SqliteError& e) {
        Log::line(QStringLiteral("数据库初始化失败：") + e.description());
        return;
    }

    if (auto failure = dbQueue->write(&HistoryStore::createSchema))
        Log::line(QStringLiteral("数据库初始化失败：") + *failure);
    // From here on the interview's lines wait a moment for another process's lock.
    dbQueue->read([timeout = options_.busyTimeoutMs](SqliteDatabase& db) { db.setBusyTimeout(timeout); });
    // What an earlier quit could not write goes in first, without holding up the opening. What
    // one quit usually leaves is read at once, ahead of the first list; a large file is read on a
    // thread of its own, so that the lists come up meanwhile.
    struct stat st {};
    if (::lstat(QFile::encodeName(heldPath_).constData(), &st) == 0) {
        restore_ = std::make_shared<Restore>();
        if (st.st_size <= 1024 * 1024) {
            dbQueue->async([this, restore = restore_] {
                readHeldFile(heldPath_, *restore);
                restoreHeld();
            });
        } else {
            restoreThread_ = std::thread([restore = restore_, path = heldPath_, alive = alive_] {
                readHeldFile(path, *restore);
                std::lock_guard lock(alive->mutex);
                if (HistoryStore* store = alive->store)
                    store->dbQueue->async([store] { store->restoreHeld(); });
            });
        }
    }
}

void HistoryStore::createSchema(SqliteDatabase& db)
{
    db.execute("PRAGMA foreign_keys = ON");
    db.execute("CREATE TABLE IF NOT EXISTS historyRecord ("
               "id INTEGER PRIMARY KEY, "
               "title TEXT NOT NULL, "
               "timeStr DOUBLE NOT NULL, "
               "audioFileName TEXT NOT NULL, "
               "sourceLanguage TEXT, "
               "resultLanguage TEXT, "
               "modelType INTEGER NOT NULL, "
               "antoAnswerType INTEGER NOT NULL, "
               "historyFileName TEXT, "
               "time TEXT NOT NULL)");
    db.execute("CREATE TABLE IF NOT EXISTS translationDetailRecord ("
               "id INTEGER PRIMARY KEY, "
               "historyId INTEGER NOT NULL REFERENCES historyRecord(id) ON DELETE CASCADE, "
               "time TEXT NOT NULL, "
               "timeStr DOUBLE NOT NULL, "
               "sourceText TEXT NOT NULL, "
               "resultText TEXT NOT NULL, "
               "sourceColor TEXT NOT NULL, "
               "resultColor TEXT NOT NULL, "
               "streamID INTEGER NOT NULL, "
               "aiResultText TEXT NOT NULL DEFAULT '', "
               "startTime INTEGER NOT NULL, "
               "endTime INTEGER NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS translationDetailRecord_on_historyId "
               "ON translationDetailRecord(historyId)");
    db.execute("CREATE TABLE IF NOT EXISTS aiResponseDetailRecord ("
               "id INTEGER PRIMARY KEY, "
               "historyId INTEGER NOT NULL REFERENCES historyRecord(id) ON DELETE CASCADE, "
               "time TEXT NOT NULL, "
               "timeStr DOUBLE NOT NULL, "
               "aiQuestionText TEXT NOT NULL, "
               "aiResultText TEXT NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS aiResponseDetailRecord_on_historyId "
               "ON aiResponseDetailRecord(historyId)");
    // The list's first page (at every keystroke of a search) walks this index from its newest end
    // and stops at the page's size, instead of sorting the whole table.
    db.execute("CREATE INDEX IF NOT EXISTS historyRecord_on_timeStr ON historyRecord(timeStr DESC)");
}

template <typename Record>
bool HistoryStore::insertRecord(const Record& record, const QString& successLine, const QString& failureText)
{
    if (!dbQueue) {
        lastFailureCode_ = SQLITE_CANTOPEN;
        return false;
    }
    int code = 0;
    const auto failure = dbQueue->write(
        [&](SqliteDatabase& db) {
            auto statement = db.prepare(Record::insertSql);
            record.bindInsert(statement);
            statement.run();
        },
        &code);
    if (failure) {
        Log::line(failureText + *failure);
        std::lock_guard lock(problemMutex_);
        lastFailureCode_ = code;
        lastFailure_ = *failure;
        return false;
    }
    Log::line(successLine);
    return true;
}


namespace {

// What the file of held writes keeps of each kind of write. Whole numbers stay whole numbers and
// times keep every digit (JSON's shortest exact form).
const QString kLine = QStringLiteral("line");
const QString kAnswer = QStringLiteral("answer");
const QString kAnswerText = QStringLiteral("answerText");
const QString kInterview = QStringLiteral("interview");

QJsonObject savedInterview(const HistoryRecord& r)
{
    QJsonObject o{{"kind", kInterview},
                  {"id", *r.id},
                  {"title", r.title},
                  {"timeStr", r.timeStr},
                  {"audioFileName", r.audioFileName},
                  {"modelType", r.modelType},
                  {"antoAnswerType", r.antoAnswerType},
                  {"time", r.time}};
    if (r.sourceLanguage)
        o.insert("sourceLanguage", *r.sourceLanguage);
    if (r.resultLanguage)
        o.insert("resultLanguage", *r.resultLanguage);
    if (r.historyFileName)
        o.insert("historyFileName", *r.historyFileName);
    return o;
}

HistoryRecord interviewFrom(const QJsonObject& o)
{
    const auto optionalText = [&o](const char* key) {
        return o.contains(key) ? std::optional<QString>(o.value(key).toString()) : std::nullopt;
    };
    HistoryRecord r(o.value("time").toString());
    r.id = o.value("id").toInteger();
    r.title = o.value("title").toString();
    r.timeStr = o.value("timeStr").toDouble();
    r.audioFileName = o.value("audioFileName").toString();
    r.sourceLanguage = optionalText("sourceLanguage");
    r.resultLanguage = optionalText("resultLanguage");
    r.modelType = o.value("modelType").toInteger();
    r.antoAnswerType = o.value("antoAnswerType").toInteger();
    r.historyFileName = optionalText("historyFileName");
    return r;
}

// About how much text a saved write carries: what a batch of them weighs.
qsizetype textSize(const QJsonObject& saved)
{
    qsizetype size = 0;
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it)
        size += it.value().isString() ? it.value().toString().size() : 8;
    return size;
}

QJsonObject savedLine(const TranslationDetailRecord& r)
{
    QJsonObject o{{"kind", kLine},
                  {"historyId", r.historyId},
                  {"time", r.time},
                  {"timeStr", r.timeStr},
                  {"sourceText", r.sourceText},
                  {"resultText", r.resultText},
                  {"sourceColor", r.sourceColor},
                  {"resultColor", r.resultColor},
                  {"streamID", r.streamID},
                  {"aiResultText", r.aiResultText},
                  {"startTime", r.startTime},
                  {"endTime", r.endTime}};
    if (r.id)
        o.insert("id", *r.id);
    return o;
}

TranslationDetailRecord lineFrom(const QJsonObject& o)
{
    TranslationDetailRecord r(o.value("time").toString());
    if (o.contains("id"))
        r.id = o.value("id").toInteger();
    r.historyId = o.value("historyId").toInteger();
    r.timeStr = o.value("timeStr").toDouble();
    r.sourceText = o.value("sourceText").toString();
    r.resultText = o.value("resultText").toString();
    r.sourceColor = o.value("sourceColor").toString();
    r.resultColor = o.value("resultColor").toString();
    r.streamID = o.value("streamID").toInteger();
    r.aiResultText = o.value("aiResultText").toString();
    r.startTime = o.value("startTime").toInteger();
    r.endTime = o.value("endTime").toInteger();
    return r;
}

QJsonObject savedAnswer(const AIResponseDetailRecord& r)
{
    QJsonObject o{{"kind", kAnswer},
                  {"historyId", r.historyId},
                  {"time", r.time},
                  {"timeStr", r.timeStr},
                  {"aiQuestionText", r.aiQuestionText},
                  {"aiResultText", r.aiResultText}};
    if (r.id)
        o.insert("id", *r.id);
    return o;
}

AIResponseDetailRecord answerFrom(const QJsonObject& o)
{
    AIResponseDetailRecord r(o.value("time").toString());
    if (o.contains("id"))
        r.id = o.value("id").toInteger();
    r.historyId = o.value("historyId").toInteger();
    r.timeStr = o.value("timeStr").toDouble();
    r.aiQuestionText = o.value("aiQuestionText").toString();
    r.aiResultText = o.value("aiResultText").toString();
    return r;
}

// Whether the query, given `values` as its arguments in order, finds a row.
template <typename... Values>
std::function<bool(SqliteDatabase&)> rowExists(const char* sql, Values... values)
{
    return [sql, values...](SqliteDatabase& db) {
        auto statement = db.prepare(sql);
        int index = 0;
        (statement.bind(++index, values), ...);
        return statement.step();
    };
}

} // namespace

HistoryStore::HeldWrite HistoryStore::historyWrite(const HistoryRecord& record)
{
    return {[record](SqliteDatabase& db) {
                auto statement = db.prepare(HistoryRecord::insertSql);
                record.bindInsert(statement);
                statement.run();
            },
            QStringLiteral("插入一条 主表 成功"), QStringLiteral("插入主表失败："), savedInterview(record), {}};
}

HistoryStore::HeldWrite HistoryStore::translationWrite(const TranslationDetailRecord& record)
{
    return {[record](SqliteDatabase& db) {
                auto statement = db.prepare(TranslationDetailRecord::insertSql);
                record.bindInsert(statement);
                statement.run();
            },
            QStringLiteral("插入一条 翻译 记录成功"), QStringLiteral("插入 翻译 记录失败："), savedLine(record), {}};
}

HistoryStore::HeldWrite HistoryStore::aiResponseWrite(const AIResponseDetailRecord& record)
{
    return {[record](SqliteDatabase& db) {
                auto statement = db.prepare(AIResponseDetailRecord::insertSql);
                record.bindInsert(statement);
                statement.run();
            },
            QStringLiteral("插入一条 AI 记录成功"), QStringLiteral("插入 AI 记录失败："), savedAnswer(record), {}};
}

HistoryStore::HeldWrite HistoryStore::answerTextWrite(qint64 historyId, qint64 streamID, const QString& aiResultText)
{
    return {[historyId, streamID, aiResultText](SqliteDatabase& db) {
                auto statement = db.prepare("UPDATE translationDetailRecord\n"
                                            "SET aiResultText = :aiResultText\n"
                                            "WHERE historyId = :historyId AND streamID = :streamID");
                statement.bind(":aiResultText", aiResultText);
                statement.bind(":historyId", historyId);
                statement.bind(":streamID", streamID);
                statement.run();
            },
            QStringLiteral("更新成功 streamID=") + QString::number(streamID), QStringLiteral("更新失败："),
            QJsonObject{{"kind", kAnswerText},
                        {"historyId", historyId},
                        {"streamID", streamID},
                        {"aiResultText", aiResultText}},
            {}};
}

std::optional<HistoryStore::HeldWrite> HistoryStore::restoredWrite(const QJsonObject& saved)
{
    const QString kind = saved.value("kind").toString();
    std::optional<HeldWrite> write;
    if (kind == kAnswerText) { // filling in the same answer twice changes nothing
        write = answerTextWrite(saved.value("historyId").toInteger(), saved.value("streamID").toInteger(),
                                saved.value("aiResultText").toString());
    } else if (kind == kInterview) {
        const HistoryRecord record = interviewFrom(saved);
        write = historyWrite(record);
        write->alreadyIn = rowExists("SELECT 1 FROM historyRecord WHERE id = ?", *record.id);
    } else if (kind == kLine) {
        const TranslationDetailRecord record = lineFrom(saved);
        write = translationWrite(record);
        write->alreadyIn = rowExists("SELECT 1 FROM translationDetailRecord WHERE historyId = ? AND timeStr = ? "
                                     "AND sourceText = ? AND streamID = ? AND startTime = ?",
                                     record.historyId, record.timeStr, record.sourceText, record.streamID,
                                     record.startTime);
    } else if (kind == kAnswer) {
        const AIResponseDetailRecord record = answerFrom(saved);
        write = aiResponseWrite(record);
        write->alreadyIn = rowExists("SELECT 1 FROM aiResponseDetailRecord WHERE historyId = ? AND timeStr = ? "
                                     "AND aiQuestionText = ?",
                                     record.historyId, record.timeStr, record.aiQuestionText);
    }
    if (write)
        write->saved = saved; // kept as it was, should it be saved again
    return write;
}

std::optional<qint64> HistoryStore::insertHistory(const HistoryRecord& record)
{
    // A record without an id of its own cannot be held: nothing could refer to it meanwhile.
    if (!record.id || !dbQueue) {
        if (!insertRecord(record, QStringLiteral("插入一条 主表 成功"), QStringLiteral("插入主表失败：")))
            return std::nullopt;
        return record.id;
    }
    // Held like the interview's lines, and ahead of them: the interview starts all the same.
    bool kept = false;
    dbQueue->perform([&] { kept = writeOrHold(historyWrite(record), /*quiet*/ true); });
    if (!kept)
        return std::nullopt;
    return record.id;
}

void HistoryStore::insertTranslation(const TranslationDetailRecord& record)
{
    writeInOrder(translationWrite(record));
}

void HistoryStore::insertTranslationLater(const TranslationDetailRecord& record)
{
    writeInOrderLater(translationWrite(record));
}

void HistoryStore::insertAIResponse(const AIResponseDetailRecord& record)
{
    writeInOrder(aiResponseWrite(record));
}

void HistoryStore::updateAIResultText(qint64 historyId, qint64 streamID, const QString& aiResultText)
{
    writeInOrder(answerTextWrite(historyId, streamID, aiResultText));
}

// ---- lines kept until the database takes them -----------------------------------------------

namespace {

// Failures that may pass on their own or through the user (another process lets go, space is
// freed): the line waits for them. A connection that could only open the file for reading stays
// so: nothing waits for it.
bool mayPass(int code)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// Failures of the one line (its interview was deleted, a value out of range): others still go in.
bool concernsTheLine(int code)
{
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_RANGE || code == SQLITE_TOOBIG
        || code == 0;
}

} // namespace

void HistoryStore::writeInOrder(HeldWrite write)
{
    if (!dbQueue) {
        tellUser(problemText(SQLITE_CANTOPEN, QString()));
        return;
    }
    // Decided on the queue, so that a line never overtakes one held before it.
    dbQueue->perform([&] { writeOrHold(std::move(write)); });
}

void HistoryStore::writeInOrderLater(HeldWrite write)
{
    if (!dbQueue) {
        tellUser(problemText(SQLITE_CANTOPEN, QString()));
        return;
    }
    dbQueue->async([this, write = std::move(write)]() mutable { writeOrHold(std::move(write)); });
}

bool HistoryStore::writeOrHold(HeldWrite write, bool quiet)
{
    if (!held_.empty() || restore_) { // behind what is held, and what the file holds
        held_.push_back(std::move(write));
        return true;
    }
    if (!savedAtQuit_.isEmpty()) {
        // What the quit saved goes in at the next start: whatever follows it (the answer of a
        // saved line, say) follows it there.
        held_.push_back(std::move(write));
        keepForNextStart();
        return true;
    }
    int code = 0;
    const auto failure = dbQueue->write(write.block, &code);
    if (!failure) {
        Log::line(write.successLine);
        return true;
    }
    Log::line(write.failureText + *failure);
    {
        std::lock_guard lock(problemMutex_);
        lastFailureCode_ = code;
        lastFailure_ = *failure;
    }
    if (mayPass(code)) {
        held_.push_back(std::move(write));
        heldSince_ = options_.timer ? options_.timer->now() : qm::GlobalQueue::shared().now();
        Log::line(QStringLiteral("历史记录暂存内存，稍后重试"));
        scheduleRetry();
        if (quitSaved_) {
            keepForNextStart(); // the application is quitting: no retry may come
            return true;
        }
        if (!quiet)
            noticeProblem(code, *failure);
        return true;
    }
    if (!quiet)
        noticeProblem(code, *failure);
    return false;
}

void HistoryStore::scheduleRetry()
{
    if (retryScheduled_)
        return;
    retryScheduled_ = true;
    qm::Executor& timer = options_.timer ? *options_.timer : qm::GlobalQueue::shared();
    timer.after(options_.retrySeconds, [alive = alive_] {
        std::lock_guard lock(alive->mutex);
        if (HistoryStore* store = alive->store)
            store->dbQueue->async([store] {
                store->retryScheduled_ = false;
                if (!store->held_.empty()) // what a quit saved is the next start's
                    store->writeHeld();
            });
    });
}

void HistoryStore::scheduleNextBatch()
{
    if (std::exchange(continuationQueued_, true))
        return;
    qm::Executor& timer = options_.timer ? *options_.timer : qm::GlobalQueue::shared();
    timer.async([alive = alive_] {
        std::lock_guard lock(alive->mutex);
        if (HistoryStore* store = alive->store)
            store->dbQueue->async([store] {
                store->continuationQueued_ = false;
                if (!store->held_.empty()) // what a quit saved is the next start's
                    store->writeHeld();
            });
    });
}

std::size_t HistoryStore::nextBatchLength() const
{
    if (singly_ > 0)
        return 1;
    // A transaction's commit costs about as much as the rows before it: many rows go in one, but
    // no more than keeps the queue's other work (a list being read, a new line) waiting briefly.
    constexpr qsizetype textPerBatch = 1024 * 1024;
    const std::size_t rows = std::size_t(std::max(1, options_.heldBatchRows));
    std::size_t n = 0;
    qsizetype text = 0;
    while (n < held_.size() && n < rows && (n == 0 || text < textPerBatch))
        text += textSize(held_[n++].saved);
    return n;
}

void HistoryStore::writeHeld(bool oneBatch)
{
    while (!held_.empty()) {
        const std::size_t n = nextBatchLength();
        bool checking = checkRestored_;
        int code = 0;
        const auto failure = dbQueue->write(
            [&](SqliteDatabase& db) {
                for (std::size_t i = 0; i < n; ++i) {
                    const HeldWrite& write = held_[i];
                    if (write.alreadyIn && checking) {
                        if (write.alreadyIn(db))
                            continue;
                        checking = false; // the first not in yet: neither is anything after it
                    }
                    write.block(db);
                }
            },
            &code);
        if (failure && mayPass(code)) {
            scheduleRetry();
            noticeProblem(code, *failure);
            return;
        }
        if (failure && n > 1) {
            singly_ = n; // one of them can never go in: the others may, each by itself
            continue;
        }
        if (failure) {
            Log::line(held_.front().failureText + *failure); // it will never go in: the rest may
            if (!concernsTheLine(code))
                noticeProblem(code, *failure);
        } else {
            checkRestored_ = checking;
            for (std::size_t i = 0; i < n; ++i)
                Log::line(held_[i].successLine);
        }
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(n));
        singly_ -= std::min(singly_, n);
        if (!held_.empty() && singly_ == 0) { // the rest of a batch that failed goes on here
            // The rest in a task of its own, behind whatever came to the queue meanwhile.
            if (!oneBatch)
                scheduleNextBatch();
            return;
        }
    }
    Log::line(QStringLiteral("暂存的历史记录已写入"));
    checkRestored_ = false;
    if (std::exchange(heldFromFile_, false))
        HeldWritesFile(heldPath_).remove();
    heldSince_.reset();
    const bool told = std::exchange(problemTold_, false);
    RecoveryHandler recovered;
    {
        std::lock_guard lock(problemMutex_);
        lastFailureCode_ = 0;
        lastFailure_.clear();
        if (told)
            recovered = recoveryHandler_;
    }
    if (recovered)
        recovered();
}

void HistoryStore::noticeProblem(int code, const QString& description)
{
    if (problemTold_ || concernsTheLine(code))
        return;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        // A lock usually passes within seconds: said only when it does not.
        const double now = options_.timer ? options_.timer->now() : qm::GlobalQueue::shared().now();
        if (!heldSince_ || now - *heldSince_ < options_.lockNoticeSeconds)
            return;
    }
    problemTold_ = true;
    tellUser(problemText(code, description));
}

void HistoryStore::tellUser(const QString& message)
{
    ProblemHandler handler;
    {
        std::lock_guard lock(problemMutex_);
        if (!dbQueue) {
            if (closedTold_)
                return;
            closedTold_ = true;
        }
        handler = problemHandler_;
    }
    if (handler)
        handler(problemTitle, message);
}

void HistoryStore::setProblemHandler(ProblemHandler handler)
{
    std::lock_guard lock(problemMutex_);
    problemHandler_ = std::move(handler);
}

void HistoryStore::setRecoveryHandler(RecoveryHandler handler)
{
    std::lock_guard lock(problemMutex_);
    recoveryHandler_ = std::move(handler);
}

std::size_t HistoryStore::heldWrites()
{
    if (!dbQueue)
        return 0;
    std::size_t n = 0;
    dbQueue->perform([&] {
        restoreHeld();
        n = held_.size();
    });
    return n;
}

void HistoryStore::finishAtQuit(std::function<void()> done)
{
    if (!dbQueue) {
        done();
        return;
    }
    dbQueue->async([this, done = std::move(done)] {
        keepAtQuit();
        done();
    });
}

void HistoryStore::finishAtQuitAndWait()
{
    if (dbQueue)
        dbQueue->perform([this] { keepAtQuit(); });
}

void HistoryStore::keepAtQuit()
{
    restoreHeld();
    if (!held_.empty()) {
        // What is held has waited for the database already: the one more try takes it only if it
        // is free at once, and the quit's little time goes to saving what it does not take.
        dbQueue->read([](SqliteDatabase& db) { db.setBusyTimeout(0); });
        writeHeld(/*oneBatch*/ true); // the rest is saved: the quit has no time for more
        dbQueue->read([timeout = options_.busyTimeoutMs](SqliteDatabase& db) { db.setBusyTimeout(timeout); });
    }
    quitSaved_ = true;
    if (!held_.empty())
        keepForNextStart();
}

void HistoryStore::keepForNextStart()
{
    restoreHeld(); // the file is replaced: what it holds goes first
    QJsonArray entries = savedAtQuit_;
    for (const HeldWrite& write : held_)
        entries.append(write.saved);
    const qsizetype count = entries.size() - savedAtQuit_.size();
    if (const auto failure = HeldWritesFile(heldPath_).save(entries)) {
        Log::line(QStringLiteral("暂存的历史记录无法保存到文件，%1 条记录丢失：").arg(count) + *failure);
        return;
    }
    Log::line(QStringLiteral("%1 条历史记录未能写入，已保存到 %2，下次启动时写入").arg(count).arg(heldPath_));
    // The file holds them now, and whatever it held before: nothing in memory writes them twice.
    savedAtQuit_ = entries;
    held_.clear();
    heldFromFile_ = false;
    heldSince_.reset();
}

void HistoryStore::readHeldFile(const QString& path, Restore& restore)
{
    QString failure;
    const auto entries = HeldWritesFile(path).load(&failure);
    std::deque<HeldWrite> writes;
    qsizetype unknown = 0;
    if (entries && failure.isEmpty()) {
        for (const auto& entry : *entries) {
            if (auto write = entry.isObject() ? restoredWrite(entry.toObject()) : std::nullopt)
                writes.push_back(std::move(*write));
            else
                ++unknown;
        }
    }
    std::lock_guard lock(restore.mutex);
    restore.found = entries.has_value();
    restore.failure = failure;
    restore.writes = std::move(writes);
    restore.unknown = unknown;
    restore.done = true;
    restore.ready.notify_all();
}

void HistoryStore::restoreHeld()
{
    const std::shared_ptr<Restore> restore = std::exchange(restore_, nullptr);
    if (!restore)
        return;
    std::unique_lock lock(restore->mutex);
    restore->ready.wait(lock, [&] { return restore->done; });
    if (!restore->found)
        return;
    if (!restore->failure.isEmpty()) {
        setAside(restore->failure);
        if (!held_.empty()) // what came meanwhile waited for it
            writeHeld();
        return;
    }
    std::deque<HeldWrite>& restored = restore->writes;
    Log::line(QStringLiteral("写入上次退出时暂存的 %1 条历史记录").arg(restored.size()));
    // Ahead of anything held meanwhile: they came first.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it)
        held_.push_front(std::move(*it));
    checkRestored_ = !restored.empty();
    // A file with entries this version cannot write is kept as it is; what it could read is held
    // as if this run had held it, and saved to a new file should a quit come first.
    if (restore->unknown > 0)
        setAside(QStringLiteral("其中 %1 条无法识别").arg(restore->unknown));
    else
        heldFromFile_ = true;
    heldSince_ = options_.timer ? options_.timer->now() : qm::GlobalQueue::shared().now();
    writeHeld();
}

void HistoryStore::setAside(const QString& why)
{
    QString failure;
    if (const auto movedTo = HeldWritesFile(heldPath_).moveAside(&failure))
        Log::line(QStringLiteral("⚠️ 上次暂存的历史记录无法读取（%1），文件已移至 %2").arg(why, *movedTo));
    else
        Log::line(QStringLiteral("❌ 上次暂存的历史记录无法读取（%1），文件也无法移开：%2").arg(why, failure));
}

QString HistoryStore::problemText(int code, const QString& description)
{
    const QString kept = QStringLiteral("新的转写和回答先保存在内存中，恢复后自动写入；在此之前退出应用，它们会在下次启动时写入。");
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("历史记录文件正被其他程序占用。") + kept;
    case SQLITE_READONLY:
        return QStringLiteral("历史记录文件是只读的，本次面试的记录不会保存。");
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间已满。") + kept;
    // The system's own words for the failure are in the log; the alert says what it means here.
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        if (!description.isEmpty())
            return QStringLiteral("历史记录文件暂时无法写入。") + kept;
        return QStringLiteral("历史记录文件无法打开，本次面试的记录不会保存。");
    default:
        return QStringLiteral("历史记录文件无法使用，本次面试的记录不会保存。");
    }
}

QString HistoryStore::writeProblem() const
{
    if (!dbQueue)
        return QStringLiteral("历史记录文件无法打开，新的面试无法保存。");
    std::lock_guard lock(problemMutex_);
    const int code = lastFailureCode_;
    switch (code) {
    case 0:
        return lastFailure_.isEmpty() ? QString() : QStringLiteral("历史记录无法写入：") + lastFailure_;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("历史记录文件正被其他程序占用，请稍后再试。");
    case SQLITE_READONLY:
        return QStringLiteral("历史记录文件是只读的，新的面试无法保存。请检查文件的写入权限后重试。");
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间已满，新的面试无法保存。");
    default:
        return QStringLiteral("历史记录无法写入：") + lastFailure_;
    }
}

void HistoryStore::renameHistory(std::optional<qint64> id, const QString& historyFileName)
{
    if (!dbQueue)
        return;
    // A failed rename is dropped without a word: the list simply keeps the old name.
    dbQueue->write([&](SqliteDatabase& db) {
        auto statement = db.prepare("UPDATE historyRecord SET historyFileName = ? WHERE id = ?");
        statement.bind(1, historyFileName);
        statement.bind(2, id);
        statement.run();
    });
}

QList<HistoryRecord> HistoryStore::fetchAllHistory()
{
    if (!dbQueue)
        return {};
    QList<HistoryRecord> rows;
    if (auto failure = dbQueue->read([&](SqliteDatabase& db) { rows = allHistory(db); })) {
        Log::line(QStringLiteral("查询历史记录失败：") + *failure);
        return {};
    }
    return rows;
}

template <typename Record>
QList<Record> HistoryStore::fetchDetails(const std::string& sql, qint64 historyId, qint64 limit,
                                         const QString& failureText)
{
    if (!dbQueue)
        return {};
    QList<Record> rows;
    const auto failure = dbQueue->read([&](SqliteDatabase& db) {
        auto statement = db.prepare(sql.c_str());
        statement.bind(1, historyId);
        statement.bind(2, limit < 0 ? qint64(-1) : limit); // -1: no limit
        rows = readAll<Record>(statement);
    });
    if (failure) {
        Log::line(failureText + *failure);
        return {};
    }
    return rows;
}

QList<TranslationDetailRecord> HistoryStore::fetchTranslations(qint64 historyId, qint64 limit)
{
    return fetchDetails<TranslationDetailRecord>(
        selectTranslationsSql(), historyId, limit, QStringLiteral("查询翻译详情失败："));
}

QList<AIResponseDetailRecord> HistoryStore::fetchAIResponses(qint64 historyId, qint64 limit)
{
    return fetchDetails<AIResponseDetailRecord>(selectAIResponsesSql(), historyId, limit,
                                                QStringLiteral("查询AI回答失败："));
}

std::optional<QList<HistoryRecord>> HistoryStore::searchHistory(const QString& keyword)
{
    if (!dbQueue)
        return std::nullopt;
    QList<HistoryRecord> rows;
    const auto failure = dbQueue->read([&](SqliteDatabase& db) {
        auto statement = db.prepare(searchHistorySql().c_str());
        statement.bind(1, QStringLiteral("%") + keyword + QStringLiteral("%"));
        rows = newestFirst(readAll<HistoryRecord>(statement));
    });
    if (failure) {
        Log::line(QStringLiteral("查询失败: ") + *failure);
        return std::nullopt;
    }
    return rows;
}

const std::string& HistoryStore::newestHistorySql(bool withKeyword)
{
    // Ties in time keep table order, as the sort of the whole lists does.
    static const std::string all = selectHistorySql() + " ORDER BY timeStr DESC, rowid ASC LIMIT ?";
    static const std::string matching = searchHistorySql() + " ORDER BY timeStr DESC, rowid ASC LIMIT ?";
    return withKeyword ? matching : all;
}

std::optional<QList<HistoryRecord>> HistoryStore::newestHistory(const QString& keyword, qint64 limit)
{
    if (!dbQueue)
        return std::nullopt;
    QList<HistoryRecord> rows;
    const auto failure = dbQueue->read([&](SqliteDatabase& db) {
        auto statement = db.prepare(newestHistorySql(!keyword.isEmpty()).c_str());
        int index = 1;
        if (!keyword.isEmpty())
            statement.bind(index++, QStringLiteral("%") + keyword + QStringLiteral("%"));
        statement.bind(index, limit);
        rows = readAll<HistoryRecord>(statement);
    });
    if (failure) {
        Log::line(QStringLiteral("查询失败: ") + *failure);
        return std::nullopt;
    }
    return rows;
}

std::optional<QList<HistoryRecord>> HistoryStore::deleteHistory(qint64 id)
{
    if (!dbQueue)
        return std::nullopt;
    QList<HistoryRecord> remaining;
    const auto failure = dbQueue->write([&](SqliteDatabase& db) {
        auto statement = db.prepare("DELETE FROM historyRecord WHERE id = ?");
        statement.bind(1, id);
        statement.run();
        remaining = allHistory(db);
    });
    if (failure) {
        Log::line(QStringLiteral("删除失败：") + *failure);
        return std::nullopt;
    }
    return remaining;
}
