// The history store at the size of a long-used installation: 10,000 interviews with 100,000
// transcript lines. Measures the synchronous insert of one transcript line against a bare prepared
// INSERT on the same file (targets: median at most 1.5x, p99 at most 2x), and the list reads of the
// history page, the whole list and two searches, against a bare sqlite3 read of the same rows and
// columns into a vector (target: at most 1.5x, the median of the ratios of reads made in pairs).
// The absolute times are printed as figures.

#include "Targets.h"

#include "app/Store/DateStamps.h"
#include "app/Store/HistoryStore.h"
#include "app/Store/SqliteDatabase.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int interviews = 10'000;
constexpr int linesPerInterview = 10;
constexpr double firstInterview = 1'700'000'000; // seconds since 1970
const char* const selectiveKeyword = "2311"; // names stamped in November 2023

struct Bed {
    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    QString databasePath;
    std::int64_t nextStream = 1'000'000;
};

TranslationDetailRecord sampleLine(qint64 historyId, double at, qint64 stream)
{
    TranslationDetailRecord t;
    t.historyId = historyId;
    t.time = "2023-11-14 22:13:20";
    t.timeStr = at;
    t.sourceText = "Could you walk me through how you would design a rate limiter for a public API?";
    t.resultText = "你能讲讲你会如何为一个公开 API 设计限流器吗？";
    t.sourceColor = "#f9f9f9";
    t.resultColor = "#a0a0a0";
    t.streamID = stream;
    t.startTime = qint64(at);
    t.endTime = qint64(at) + 4;
    return t;
}

std::unique_ptr<Bed>& bedSlot()
{
    static std::unique_ptr<Bed> slot;
    return slot;
}

Bed& bed()
{
    auto& slot = bedSlot();
    if (!slot) {
        slot = std::make_unique<Bed>();
        Bed* bed = slot.get();
        const QString documents = bed->dir.path() + "/Documents";
        bed->store = std::make_unique<HistoryStore>(qm::Paths(documents));
        bed->databasePath = documents + "/" + HistoryStore::directoryName + "/history.sqlite";

        // Filled in one transaction on a connection of our own: the store's inserts are what is
        // measured, not what builds the data.
        SqliteDatabase db(bed->databasePath);
        db.execute("BEGIN");
        for (int i = 0; i < interviews; ++i) {
            HistoryRecord h;
            const double at = firstInterview + i * 3600.0;
            h.id = qint64(at);
            h.title = "AI面试" + fileStamp(at, QTimeZone(8 * 3600));
            h.timeStr = at;
            h.audioFileName = h.title;
            h.sourceLanguage = "English";
            h.resultLanguage = "中文";
            h.historyFileName = i % 7 == 0 ? QStringLiteral("Backend round %1").arg(i) : h.title;
            h.time = "2023-11-14 22:13:20";
            auto insert = db.prepare(HistoryRecord::insertSql);
            h.bindInsert(insert);
            insert.run();
            for (int l = 0; l < linesPerInterview; ++l) {
                auto line = db.prepare(TranslationDetailRecord::insertSql);
                sampleLine(*h.id, at + l * 10, i * linesPerInterview + l).bindInsert(line);
                line.run();
            }
        }
        db.execute("COMMIT");
        // Start from a settled file, as after any earlier session, not from one large pending write.
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return *slot;
}

std::map<std::string, std::vector<double>>& samples()
{
    static std::map<std::string, std::vector<double>> s;
    return s;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[rank];
}

qint64 someInterview(std::int64_t n)
{
    return qint64(firstInterview) + (n % interviews) * 3600;
}

// The baseline of the insert: the same row through one prepared INSERT on a plain connection to
// the same file, in SQLite's own autocommit transaction, with nothing around it.
class BarePreparedInsert {
public:
    explicit BarePreparedInsert(const QString& databasePath)
    {
        sqlite3_open_v2(databasePath.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v2(db_, TranslationDetailRecord::insertSql, -1, &stmt_, nullptr) != SQLITE_OK)
            failure_ = sqlite3_errmsg(db_);
    }
    ~BarePreparedInsert()
    {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    BarePreparedInsert(const BarePreparedInsert&) = delete;
    BarePreparedInsert& operator=(const BarePreparedInsert&) = delete;

    const std::string& failure() const { return failure_; }

    // Seconds the insert took, or a negative value when it failed (the failure is kept).
    double insert(const TranslationDetailRecord& r)
    {
        const QByteArray time = r.time.toUtf8(), source = r.sourceText.toUtf8(), result = r.resultText.toUtf8(),
                         sourceColor = r.sourceColor.toUtf8(), resultColor = r.resultColor.toUtf8(),
                         answer = r.aiResultText.toUtf8();
        const auto start = std::chrono::steady_clock::now();
        sqlite3_bind_null(stmt_, 1);
        sqlite3_bind_int64(stmt_, 2, r.historyId);
        sqlite3_bind_text(stmt_, 3, time.constData(), int(time.size()), SQLITE_STATIC);
        sqlite3_bind_double(stmt_, 4, r.timeStr);
        sqlite3_bind_text(stmt_, 5, source.constData(), int(source.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt_, 6, result.constData(), int(result.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt_, 7, sourceColor.constData(), int(sourceColor.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt_, 8, resultColor.constData(), int(resultColor.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt_, 9, r.streamID);
        sqlite3_bind_text(stmt_, 10, answer.constData(), int(answer.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt_, 11, r.startTime);
        sqlite3_bind_int64(stmt_, 12, r.endTime);
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        const double s = seconds(std::chrono::steady_clock::now() - start);
        if (rc != SQLITE_DONE) {
            failure_ = sqlite3_errmsg(db_);
            return -1;
        }
        return s;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string failure_;
};

TranslationDetailRecord nextLine(Bed& b)
{
    const std::int64_t n = b.nextStream++;
    return sampleLine(someInterview(n), firstInterview + interviews * 3600.0 + double(n), n);
}

// The store's insert and the bare one take turns in blocks, so that whatever else the machine does
// during the run weighs on both alike. Each connection re-reads the pages the other one changed at
// its first insert after a switch: that insert is made but not timed, as in use only the store
// writes to the file.
constexpr int insertBlock = 100;

void BM_insertTranslation(benchmark::State& state)
{
    Bed& b = bed();
    BarePreparedInsert bare(b.databasePath);
    if (!bare.failure().empty()) {
        state.SkipWithError(bare.failure().c_str());
        return;
    }
    auto& storeTimes = samples()["insertTranslation"];
    auto& bareTimes = samples()["bare prepared INSERT"];
    int inBlock = 0;
    for (auto _ : state) {
        if (inBlock == 0) {
            b.store->insertTranslation(nextLine(b));
            bare.insert(nextLine(b));
        }
        inBlock = (inBlock + 1) % insertBlock;

        const auto record = nextLine(b);
        const auto start = std::chrono::steady_clock::now();
        b.store->insertTranslation(record);
        const double s = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(s);
        storeTimes.push_back(s);

        const double bareSeconds = bare.insert(nextLine(b));
        if (bareSeconds < 0) {
            state.SkipWithError(bare.failure().c_str());
            break;
        }
        bareTimes.push_back(bareSeconds);
    }
}

// The rows and columns of the store's list, newest first, read through the plain C API into a
// vector of plain rows: what the database itself costs.
struct BareHistoryRow {
    std::int64_t id = 0;
    std::string title;
    double timeStr = 0;
    std::string audioFileName;
    std::optional<std::string> sourceLanguage;
    std::optional<std::string> resultLanguage;
    std::int64_t modelType = 0;
    std::int64_t antoAnswerType = 0;
    std::optional<std::string> historyFileName;
    std::string time;
};

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, std::size_t(sqlite3_column_bytes(stmt, column))) : std::string();
}

std::optional<std::string> columnOptionalText(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return columnText(stmt, column);
}

class BareHistoryRead {
public:
    BareHistoryRead(const QString& databasePath, const std::string& sql, const std::string& countSql)
    {
        sqlite3_open_v2(databasePath.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db_, countSql.c_str(), -1, &count_, nullptr) != SQLITE_OK)
            failure_ = sqlite3_errmsg(db_);
    }
    ~BareHistoryRead()
    {
        sqlite3_finalize(count_);
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    BareHistoryRead(const BareHistoryRead&) = delete;
    BareHistoryRead& operator=(const BareHistoryRead&) = delete;

    const std::string& failure() const { return failure_; }

    std::vector<BareHistoryRow> read(const char* keyword)
    {
        std::vector<BareHistoryRow> rows;
        const std::string pattern = keyword ? std::string("%") + keyword + "%" : std::string();
        if (keyword) {
            sqlite3_bind_text(count_, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt_, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        }
        // The vector takes its size first, so that no row is moved after it is read.
        if (sqlite3_step(count_) == SQLITE_ROW)
            rows.reserve(std::size_t(sqlite3_column_int64(count_, 0)));
        sqlite3_reset(count_);
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
            BareHistoryRow r;
            r.id = sqlite3_column_int64(stmt_, 0);
            r.title = columnText(stmt_, 1);
            r.timeStr = sqlite3_column_double(stmt_, 2);
            r.audioFileName = columnText(stmt_, 3);
            r.sourceLanguage = columnOptionalText(stmt_, 4);
            r.resultLanguage = columnOptionalText(stmt_, 5);
            r.modelType = sqlite3_column_int64(stmt_, 6);
            r.antoAnswerType = sqlite3_column_int64(stmt_, 7);
            r.historyFileName = columnOptionalText(stmt_, 8);
            r.time = columnText(stmt_, 9);
            rows.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE)
            failure_ = sqlite3_errmsg(db_);
        sqlite3_reset(stmt_);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    std::string failure_;
};

const std::string historyColumns = std::string("SELECT ") + HistoryRecord::columns + " FROM historyRecord";
const std::string newestFirstOrder = " ORDER BY timeStr DESC, rowid ASC";

// Times the store's list and the bare read of the same rows in turns, each first every other time;
// the lists are freed outside the figures. Each pair, read within milliseconds of each other, gives
// one ratio: what else the machine does changes over seconds and weighs on both of a pair alike.
template <typename Fn>
void listingAgainstBare(benchmark::State& state, const std::string& name, const char* keyword, Fn&& fn)
{
    Bed& b = bed();
    const std::string where = keyword ? " WHERE historyFileName LIKE ?" : "";
    BareHistoryRead bare(b.databasePath, historyColumns + where + newestFirstOrder,
        "SELECT count(*) FROM historyRecord" + where);
    if (!bare.failure().empty()) {
        state.SkipWithError(bare.failure().c_str());
        return;
    }
    auto& storeTimes = samples()[name];
    auto& bareTimes = samples()["bare " + name];
    auto& ratios = samples()[name + " / bare"];
    qsizetype rows = 0;
    std::size_t bareRows = 0;
    bool storeFirst = true;
    for (auto _ : state) {
        QList<HistoryRecord> list;
        std::vector<BareHistoryRow> plain;
        double storeSeconds = 0;
        double bareSeconds = 0;
        const auto readStore = [&] {
            const auto start = std::chrono::steady_clock::now();
            list = fn();
            storeSeconds = seconds(std::chrono::steady_clock::now() - start);
        };
        const auto readBare = [&] {
            const auto start = std::chrono::steady_clock::now();
            plain = bare.read(keyword);
            bareSeconds = seconds(std::chrono::steady_clock::now() - start);
        };
        if (storeFirst) {
            readStore();
            readBare();
        } else {
            readBare();
            readStore();
        }
        storeFirst = !storeFirst;
        state.SetIterationTime(storeSeconds);
        storeTimes.push_back(storeSeconds);
        bareTimes.push_back(bareSeconds);
        ratios.push_back(storeSeconds / bareSeconds);
        rows = list.size();
        bareRows = plain.size();
    }
    if (!bare.failure().empty())
        state.SkipWithError(bare.failure().c_str());
    else if (std::size_t(rows) != bareRows)
        state.SkipWithError("the store and the bare read returned different numbers of rows");
    state.counters["rows"] = double(rows);
}

void BM_fetchAllHistory(benchmark::State& state)
{
    Bed& b = bed();
    listingAgainstBare(state, "fetchAllHistory", nullptr, [&] { return b.store->fetchAllHistory(); });
}

void BM_searchHistory(benchmark::State& state, const char* keyword)
{
    Bed& b = bed();
    const QString text = QString::fromUtf8(keyword);
    listingAgainstBare(state, std::string("searchHistory \"") + keyword + "\"", keyword,
        [&] { return b.store->searchHistory(text).value_or(QList<HistoryRecord>()); });
}

BENCHMARK(BM_insertTranslation)->UseManualTime()->Iterations(1000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fetchAllHistory)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_searchHistory, every_interview, "面试")
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_searchHistory, some_interviews, selectiveKeyword)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

void printFigure(const std::string& name)
{
    const auto& v = samples()[name];
    if (v.empty())
        std::printf("%-38s not measured\n", name.c_str());
    else
        std::printf("%-38s median %8.3f ms   p99 %8.3f ms\n", name.c_str(), percentile(v, 0.5) * 1e3,
            percentile(v, 0.99) * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    // The store logs every insert; the figures are the store's, not the terminal's.
    qm::Log::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bedSlot().reset(); // closes the store and removes the temporary folder

    std::printf(
        "\nHistory store, %d interviews and %d transcript lines:\n", interviews, interviews * linesPerInterview);
    const std::string searches[] = {std::string("searchHistory \"面试\""),
                                    std::string("searchHistory \"") + selectiveKeyword + "\""};
    printFigure("insertTranslation");
    printFigure("bare prepared INSERT");
    printFigure("fetchAllHistory");
    printFigure("bare fetchAllHistory");
    for (const std::string& search : searches) {
        printFigure(search);
        printFigure("bare " + search);
    }

    // The machine decides the times; the targets are ratios against the bare figures of the same run.
    qm::bench::Targets targets;
    auto check = [&](const std::string& label, const std::string& name, const std::string& baseline, double at,
                     double limit, const std::string& target) {
        const auto& v = samples()[name];
        const auto& base = samples()[baseline];
        if (v.empty() || base.empty() || !(percentile(base, at) > 0)) {
            std::printf("%-50s not measured (target <= %g)\n", label.c_str(), limit);
            targets.miss(target);
            return;
        }
        const double ratio = percentile(v, at) / percentile(base, at);
        std::printf("%-50s %6.2f (target <= %g)\n", label.c_str(), ratio, limit);
        if (!(ratio <= limit))
            targets.miss(target);
    };
    check("insertTranslation / bare prepared INSERT, median:", "insertTranslation", "bare prepared INSERT", 0.5, 1.5,
          "insert median");
    check("insertTranslation / bare prepared INSERT, p99:", "insertTranslation", "bare prepared INSERT", 0.99, 2,
          "insert p99");
    // The lists: the median of the ratios of the pairs read in turns.
    for (const std::string& list : {std::string("fetchAllHistory"), searches[0], searches[1]}) {
        const auto& ratios = samples()[list + " / bare"];
        targets.atMost(list + " / bare read, median of pairs:", ratios.empty() ? -1 : percentile(ratios, 0.5), 1.5,
                       "", list);
    }
    return targets.finish();
}
