// The history store at the size of a long-used installation: 10,000 interviews with 100,000
// transcript lines. Measures the synchronous insert of one transcript line (median and p99,
// against a bare prepared INSERT on the same file), and the two list reads of the history page.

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

// Times `fn` until its result is back; the caller frees the list later, outside the figure.
template <typename Fn> qsizetype timedListing(benchmark::State& state, const std::string& name, Fn&& fn)
{
    auto& out = samples()[name];
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QList<HistoryRecord> list = fn();
        const double s = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(s);
        out.push_back(s);
        rows = list.size();
    }
    return rows;
}

qint64 someInterview(std::int64_t n)
{
    return qint64(firstInterview) + (n % interviews) * 3600;
}

void BM_insertTranslation(benchmark::State& state)
{
    Bed& b = bed();
    auto& out = samples()["insertTranslation"];
    for (auto _ : state) {
        const std::int64_t n = b.nextStream++;
        const auto record = sampleLine(someInterview(n), firstInterview + interviews * 3600.0 + double(n), n);
        const auto start = std::chrono::steady_clock::now();
        b.store->insertTranslation(record);
        const double s = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(s);
        out.push_back(s);
    }
}

// The baseline: the same row through one prepared INSERT on a plain connection to the same file,
// in SQLite's own autocommit transaction, with nothing around it.
void BM_barePreparedInsert(benchmark::State& state)
{
    Bed& b = bed();
    sqlite3* db = nullptr;
    sqlite3_open_v2(b.databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, TranslationDetailRecord::insertSql, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    auto& out = samples()["bare prepared INSERT"];
    for (auto _ : state) {
        const std::int64_t n = b.nextStream++;
        const auto r = sampleLine(someInterview(n), firstInterview + interviews * 3600.0 + double(n), n);
        const QByteArray time = r.time.toUtf8(), source = r.sourceText.toUtf8(), result = r.resultText.toUtf8(),
                         sourceColor = r.sourceColor.toUtf8(), resultColor = r.resultColor.toUtf8(),
                         answer = r.aiResultText.toUtf8();
        const auto start = std::chrono::steady_clock::now();
        sqlite3_bind_null(stmt, 1);
        sqlite3_bind_int64(stmt, 2, r.historyId);
        sqlite3_bind_text(stmt, 3, time.constData(), int(time.size()), SQLITE_STATIC);
        sqlite3_bind_double(stmt, 4, r.timeStr);
        sqlite3_bind_text(stmt, 5, source.constData(), int(source.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 6, result.constData(), int(result.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 7, sourceColor.constData(), int(sourceColor.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 8, resultColor.constData(), int(resultColor.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 9, r.streamID);
        sqlite3_bind_text(stmt, 10, answer.constData(), int(answer.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 11, r.startTime);
        sqlite3_bind_int64(stmt, 12, r.endTime);
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        const double s = seconds(std::chrono::steady_clock::now() - start);
        if (rc != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        state.SetIterationTime(s);
        out.push_back(s);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_fetchAllHistory(benchmark::State& state)
{
    Bed& b = bed();
    state.counters["rows"] = double(timedListing(state, "fetchAllHistory", [&] { return b.store->fetchAllHistory(); }));
}

void BM_searchHistory(benchmark::State& state, const char* keyword)
{
    Bed& b = bed();
    const QString text = QString::fromUtf8(keyword);
    state.counters["rows"] = double(timedListing(state, std::string("searchHistory \"") + keyword + "\"",
        [&] { return b.store->searchHistory(text).value_or(QList<HistoryRecord>()); }));
}

BENCHMARK(BM_insertTranslation)->UseManualTime()->Iterations(1000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_barePreparedInsert)->UseManualTime()->Iterations(1000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fetchAllHistory)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_searchHistory, every_interview, "面试")
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_searchHistory, some_interviews, selectiveKeyword)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void printFigure(const std::string& name, double target, const char* unit, double scale)
{
    const auto& v = samples()[name];
    std::printf("%-34s median %8.3f %s   p99 %8.3f %s", name.c_str(), percentile(v, 0.5) * scale, unit,
        percentile(v, 0.99) * scale, unit);
    if (target > 0)
        std::printf("   (target %s %.0f %s)", name == "insertTranslation" ? "p99 <=" : "<=", target, unit);
    std::printf("\n");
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
    printFigure("insertTranslation", 2, "ms", 1e3);
    printFigure("bare prepared INSERT", 0, "ms", 1e3);
    printFigure("fetchAllHistory", 20, "ms", 1e3);
    printFigure("searchHistory \"面试\"", 20, "ms", 1e3);
    printFigure(std::string("searchHistory \"") + selectiveKeyword + "\"", 20, "ms", 1e3);
    const auto& store = samples()["insertTranslation"];
    const auto& bare = samples()["bare prepared INSERT"];
    if (!store.empty() && !bare.empty())
        std::printf("ratio insertTranslation / bare prepared INSERT: median %.2f, p99 %.2f\n",
            percentile(store, 0.5) / percentile(bare, 0.5), percentile(store, 0.99) / percentile(bare, 0.99));
    return 0;
}
