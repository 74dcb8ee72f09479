// The live window's tables and pipeline, offscreen (run it from a Release build).
// - "append_row/100" and "append_row/5000": a final row appended and the transcript table
//   refreshed (the new row measured, the table following it, the visible rows painted) with 100
//   and with 5,000 rows above it. Target: the ratio 5000/100 at most 2.
// - "answer_piece/1024" and "answer_piece/1048576": one more 1 KB piece of a growing answer shown
//   (its row measured again and the table painted) when the answer holds 1 KB and when it holds
//   1 MB. Target: the ratio 1 MB / 1 KB at most 3 (the cost of a piece does not grow with the
//   answer, so a whole answer costs its length, not its length squared).
// - "streamed_answer": a 1 MB answer arriving from the fake backend in 1 KB lines at 100 lines a
//   second into a live window. Targets: the main thread busy (its CPU time over the wall time of
//   the stream) at most 25 %, and no gap between two frame ticks (a 16 ms timer) over 50 ms.
// - "unbroken_answer": the same, with a 1 MB answer without a single place to break a line (letters
//   and digits only). Target: the longest main-thread block at most 50 ms: the time between two
//   frame ticks less the time the main thread waited for a processor, so that what other programs
//   take from it does not count (the whole gap is printed beside it).
// - "phrase_to_row": from the fake speech service having sent a final phrase to the paint of its
//   row in the transcript table; "line_to_answer": from the fake backend having written an answer
//   line (one every 20 ms, a pace a frame apart) to the paint of the answer row with it. Both wait
//   for the paint the window asks for itself (nothing here forces one), with 2,000 transcript rows
//   above. Median and p99; target p99 at most 16 ms each.
// - "row_memory": a live window (answers on request, so a phrase makes a transcript row and
//   nothing else) filled with 1,000 and then 10,000 final rows, the window painting as it goes.
//   The heap in use (after the allocator gave back what it could) grows by at most 3 KB per row
//   beyond the rows' own texts, at both counts.
// The last line is "targets met" or "targets missed: <which>", and the exit status is non-zero
// when a target is missed. A figure whose benchmark did not run (filtered out) is "not measured"
// and counts as missed.
#include "MainThreadBlocks.h"
#include "Targets.h"

#include "app/Backend/HttpDatas.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "app/Engine/StreamModel.h"
#include "app/Engine/TimerManager.h"
#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/TranscriptTableModel.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Store/HistoryStore.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/speech/FakeSpeechService.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ThreadQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::map<std::string, double> g_seconds; // mean seconds per iteration, by benchmark
std::map<std::string, double> g_figures; // other figures worth printing, by name

QApplication& app()
{
    static int argc = 1;
    static char name[] = "live_window";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A table in a shown (offscreen) pane, as in the window.
struct TableRig {
    explicit TableRig(bool answers)
    {
        app();
        host.resize(900, 500);
        table = new TranscriptTableView([this] { return int(texts.size()); },
                                        [this, answers](int row) {
                                            TranscriptRow shown;
                                            shown.prefix = QString::number(row + 1) + ":";
                                            shown.text = texts[std::size_t(row)];
                                            shown.fontSize = 16;
                                            shown.growsAtEnd = answers;
                                            if (!answers)
                                                shown.secondText = QStringLiteral("The translation of the line.");
                                            return std::optional<TranscriptRow>(shown);
                                        },
                                        &host);
        table->setGeometry(0, 0, 900, 500);
        host.setAttribute(Qt::WA_DontShowOnScreen);
        host.show();
        QApplication::processEvents();
    }

    QWidget host;
    TranscriptTableView* table = nullptr;
    std::vector<QString> texts;
};

// About `bytes` of answer text (UTF-8), Chinese and English with a line break now and then.
QString answerText(int bytes, int seed = 0)
{
    QString text;
    int n = seed;
    while (text.toUtf8().size() < bytes) {
        text += QStringLiteral("这是回答的第%1部分，answer text goes on. ").arg(n);
        if (++n % 7 == 0)
            text += QLatin1Char('\n');
    }
    return text;
}

void appendRow(benchmark::State& state)
{
    TableRig rig(false);
    const int rows = int(state.range(0));
    for (int i = 0; i < rows; ++i)
        rig.texts.push_back(QStringLiteral("第 %1 句：请介绍一下你在上一个项目里负责的部分，以及遇到的最大困难。").arg(i));
    rig.table->reload(0);
    rig.table->viewport()->repaint();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rig.texts.push_back(QStringLiteral("新的一句：你为什么想加入我们公司？"));
        rig.table->reload(int(rig.texts.size()) - 1);
        rig.table->viewport()->repaint();
        const double s = seconds(Clock::now() - t0);
        state.SetIterationTime(s);
        total += s;
        state.PauseTiming();
        rig.texts.pop_back();
        rig.table->reload(int(rig.texts.size()));
        state.ResumeTiming();
    }
    g_seconds["append_row/" + std::to_string(rows)] = total / double(state.iterations());
}
BENCHMARK(appendRow)->Arg(100)->Arg(5000)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void answerPiece(benchmark::State& state)
{
    TableRig rig(true);
    const int bytes = int(state.range(0));
    const QString base = answerText(bytes);
    const QString piece = answerText(1024, 3);
    rig.texts.push_back(base);
    rig.table->reload(0);
    rig.table->viewport()->repaint();
    double total = 0;
    for (auto _ : state) {
        if (rig.texts[0].size() >= 2 * base.size()) {
            // Back to the size this run is about (not timed).
            state.PauseTiming();
            rig.texts[0] = base;
            rig.table->refreshRow(0);
            rig.table->viewport()->repaint();
            state.ResumeTiming();
        }
        rig.texts[0] += piece;
        const auto t0 = Clock::now();
        rig.table->refreshRow(0);
        rig.table->viewport()->repaint();
        const double s = seconds(Clock::now() - t0);
        state.SetIterationTime(s);
        total += s;
    }
    g_seconds["answer_piece/" + std::to_string(bytes)] = total / double(state.iterations());
}
BENCHMARK(answerPiece)->Arg(1024)->Arg(1 << 20)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

class NoLogins final : public qm::LoginWindows {
public:
    void showLoginClosingOthers(const QString& = QString()) override {}
};

// A live window on the fakes, with the real main queue, listening.
struct LiveRig {
    explicit LiveRig(qint64 antoAnswerType)
    {
        app();
        qm::Log::setSink([](const QString&) {});
        apiBaseURL() = fake.baseUrl();
        http = std::make_unique<HttpDatas>(
            HttpDatas::Collaborators{defaults, secrets, manual, alerts, logins, fake.baseUrl(), "1.0.0"});
        fake.route("POST", "/consume/start", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"data", "c"}}));
        fake.route("POST", "/consume/update_consume", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
        fake.route("GET", "/microsoft/get_token",
                   qm::FakeBackend::Reply::json(
                       QJsonObject{{"code", 0}, {"data", QJsonObject{{"token", "t"}, {"area", "local"}}}}));
        qm::AudioServer::Options options;
        options.ioMode = qm::IOScheduler::Mode::Manual;
        options.builtInDevices = false;
        server = std::make_unique<qm::AudioServer>(options);
        server->setDefaultDevice(true, server->addHardwareDevice(std::make_shared<qm::GeneratorMicrophone>(
                                           qm::HardwareDevice::Info{"Mic", "mic", "", 1, 0},
                                           qm::GeneratorMicrophone::sine(300, 0.1f, 48000))));
        queues = std::make_unique<qm::DeviceAudioQueueFactory>(
            [this] { return std::make_unique<qm::ServerInputSource>(*server); });
        recorder = std::make_unique<QMRecorderManager>(*queues, manual, paths);
        router = std::make_unique<QMAudioRouter>(*server, manual);
        store = std::make_unique<HistoryStore>(paths);
        HistoryRecord interview; // the lines are stored under it, as in the application
        interview.id = 1;
        interview.title = QStringLiteral("bench");
        interview.audioFileName = interview.title;
        interview.historyFileName = interview.title;
        store->insertHistory(interview);

        AIInterviewModel model = AIInterviewModel::defaultSettings();
        model.modelType = 1;
        model.antoAnswerType = antoAnswerType;
        AIInterviewDetailController::Collaborators c;
        c.session.http = http.get();
        c.session.clock = &clock;
        c.session.mainQueue = &qm::MainQueue::shared();
        c.session.stopQueue = &stops;
        c.session.store = store.get();
        c.session.recorder = recorder.get();
        c.session.router = router.get();
        c.session.defaults = &defaults;
        c.session.speechEndpointBase = speech.endpointBase();
        c.alerts = &alerts;
        c.hud.show = [](const QString&) {};
        c.hud.showForDuration = [](const QString&, double) {};
        c.hud.hide = [] {};
        c.hud.toast = [](const QString&) {};
        window = new AIInterviewDetailController(model, 1, QStringLiteral("bench"), c);
        // Shown as a window of the offscreen platform: it is exposed, so the updates the window
        // asks for are painted as on a desktop (a window kept off screen is never painted).
        window->show();
        spin([&] { return window->session().state() == InterviewSession::State::Listening; });
        // The service opens a turn on the first audio.
        window->session().speechTool()->pushAudio(QByteArray(640, '\x01'));
        spin([&] { return speech.receivedPcmSize() > 0; });
    }
    ~LiveRig() { delete window; }

    static void spin(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done() && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    QTemporaryDir temp;
    qm::Paths paths{temp.filePath("Documents")};
    qm::FakeBackend fake;
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor manual;
    qm::RecordingAlertPresenter alerts;
    NoLogins logins;
    std::unique_ptr<HttpDatas> http;
    TimerManager clock{manual};
    FakeSpeechService speech;
    std::unique_ptr<qm::AudioServer> server;
    std::unique_ptr<qm::DeviceAudioQueueFactory> queues;
    std::unique_ptr<QMRecorderManager> recorder;
    std::unique_ptr<QMAudioRouter> router;
    std::unique_ptr<HistoryStore> store;
    // The interview's stop queue goes before the store: its last work (stopping recognition,
    // cancelling answers that still run) may write finished answers into the store.
    qm::ThreadQueue stops{"bench.stops", 1};
    AIInterviewDetailController* window = nullptr;
};

// Watches the paints of a table's viewport: `painted` turns true at the first paint, once `ready`
// holds, whose region covers `row`. Paints come only when the window asked for them; the watch
// never asks. The paint has run when the event loop call that delivered it returns.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(TranscriptTableView* table) : table_(table), viewport_(table->viewport())
    {
        viewport_->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        if (viewport_) // the table may have gone first
            viewport_->removeEventFilter(this);
    }

    void expect(int row, std::function<bool()> ready)
    {
        row_ = row;
        ready_ = std::move(ready);
        painted_ = false;
    }
    bool painted() const { return painted_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted_ || !ready_ || !ready_())
            return false;
        const QRect rect = table_->visualRect(table_->model()->index(row_, 0));
        if (!rect.isEmpty() && static_cast<QPaintEvent*>(event)->region().intersects(rect))
            painted_ = true;
        return false;
    }

private:
    TranscriptTableView* table_;
    QPointer<QWidget> viewport_;
    int row_ = 0;
    std::function<bool()> ready_;
    bool painted_ = false;
};

void report(benchmark::State& state, std::vector<double>& delays, const std::string& name)
{
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) { return delays[static_cast<std::size_t>(q * double(delays.size() - 1))]; };
    state.counters["median_ms"] = at(0.5) * 1e3;
    state.counters["p99_ms"] = at(0.99) * 1e3;
    g_seconds[name + "/median"] = at(0.5);
    g_seconds[name + "/p99"] = at(0.99);
}

// 2,000 final rows straight through the session's result step; the question box is sent now and
// then, as a user would, so that it stays short.
void fillTranscript(LiveRig& rig, int rows)
{
    for (int i = 0; i < rows; ++i) {
        rig.window->session().recognitionFinished(
            QStringLiteral("第 %1 句：请介绍一下你在上一个项目里负责的部分。").arg(i));
        if (i % 50 == 49 && rig.window->textView())
            rig.window->textView()->clear();
    }
    if (rig.window->textView())
        rig.window->textView()->clear();
    QCoreApplication::processEvents();
    // The lines' inserts went to the store's queue; the measurement starts once they are written.
    const auto t0 = Clock::now();
    rig.store->fetchTranslations(1);
    g_figures["store caught up after filling (s)"] = seconds(Clock::now() - t0);
}

void phraseToRow(benchmark::State& state)
{
    LiveRig rig(/*antoAnswerType*/ 1);
    fillTranscript(rig, 2000);
    TranscriptTableView* table = rig.window->topTableView();
    PaintWatch watch(table);
    std::vector<double> delays;
    int n = 0;
    for (auto _ : state) {
        const int rows = table->transcriptModel()->rowCount();
        watch.expect(rows, [&] { return table->transcriptModel()->rowCount() > rows; });
        rig.speech.sendPhrase(QStringLiteral("第 %1 个问题：请介绍一下你自己。").arg(++n));
        const auto t0 = Clock::now();
        LiveRig::spin([&] { return watch.painted(); });
        const double s = seconds(Clock::now() - t0);
        if (!watch.painted()) {
            state.SkipWithError("the new row was never painted");
            return; // no figure: counted as missed
        }
        state.SetIterationTime(s);
        delays.push_back(s);
    }
    report(state, delays, "phrase_to_row");
}
BENCHMARK(phraseToRow)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

QByteArray answerLine(const QString& piece)
{
    return "data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", piece}}}}).toJson(QJsonDocument::Compact);
}

void lineToAnswer(benchmark::State& state)
{
    LiveRig rig(/*antoAnswerType*/ 1);
    fillTranscript(rig, 2000);
    auto stream = rig.fake.stream("POST", "/ai/meeting");
    rig.window->session().askQuestion(QStringLiteral("问题"));
    stream->waitForClient();
    TranscriptTableView* table = rig.window->bottomTableView();
    LiveRig::spin([&] { return table->transcriptModel()->rowCount() == 1; });
    PaintWatch watch(table);
    std::vector<double> delays;
    for (auto _ : state) {
        // A line a frame after the last one was shown.
        state.PauseTiming();
        const auto pause = Clock::now() + std::chrono::milliseconds(20);
        LiveRig::spin([&] { return Clock::now() >= pause; });
        state.ResumeTiming();
        const int measured = table->measurements();
        watch.expect(0, [&] { return table->measurements() > measured; });
        stream->writeLine(answerLine(QStringLiteral("回答的一段，")));
        const auto t0 = Clock::now();
        LiveRig::spin([&] { return watch.painted(); });
        const double s = seconds(Clock::now() - t0);
        if (!watch.painted()) {
            state.SkipWithError("the answer row was never painted with the new line");
            return; // no figure: counted as missed
        }
        state.SetIterationTime(s);
        delays.push_back(s);
    }
    stream->finish();
    report(state, delays, "line_to_answer");
}
BENCHMARK(lineToAnswer)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The heap in use, after the allocator gave back what it could: every arena's chunks in use and
// the blocks mapped on their own.
double heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void rowMemory(benchmark::State& state)
{
    for (auto _ : state) {
        LiveRig rig(/*antoAnswerType*/ 1);
        TranscriptTableView* table = rig.window->topTableView();
        // Settled: the window painted, the store's queue written out.
        const auto settle = [&] {
            if (rig.window->textView())
                rig.window->textView()->clear(); // as a user sends the box now and then
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            rig.store->fetchTranslations(1, 1);
        };
        settle();
        const double base = heapInUse();
        int rows = 0;
        for (const int count : {1000, 10000}) {
            while (rows < count) {
                rig.window->session().recognitionFinished(
                    QStringLiteral("第 %1 句：请介绍一下你在上一个项目里负责的部分，以及遇到的最大困难。").arg(rows));
                ++rows;
                if (rows % 10 == 0)
                    QCoreApplication::processEvents(); // paints, as the rows come in a live interview
                if (rows % 50 == 0 && rig.window->textView())
                    rig.window->textView()->clear();
            }
            settle();
            double text = 0; // the rows' own texts, as the session holds them
            for (const auto& row : rig.window->session().topArr())
                text += double(row.sourceText.size() + row.resultText.size()) * double(sizeof(QChar));
            const double growth = (heapInUse() - base - text) / rows;
            g_seconds["row_memory/" + std::to_string(count)] = growth; // bytes, not seconds
            g_figures["rows shown at " + std::to_string(count)] = table->transcriptModel()->rowCount();
            state.counters["per_row_" + std::to_string(count)] = growth;
        }
    }
}
BENCHMARK(rowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Streams `texts` as the lines of one answer, 100 a second, into a live window; the figures go
// under `name` ("streamed_answer" is printed "streamed answer" where the figures are named).
void streamAnswer(benchmark::State& state, const std::vector<QString>& texts, const std::string& name)
{
    constexpr auto period = std::chrono::milliseconds(10); // 100 pieces a second
    LiveRig rig(/*antoAnswerType*/ 1);
    qsizetype expected = 0;
    for (const QString& text : texts)
        expected += text.size();
    for (auto _ : state) {
        auto stream = rig.fake.stream("POST", "/ai/meeting");
        rig.window->session().askQuestion(QStringLiteral("请详细讲讲"));
        stream->waitForClient();
        TranscriptTableView* table = rig.window->bottomTableView();
        LiveRig::spin([&] { return table->transcriptModel()->rowCount() == 1; });
        const auto answer = rig.window->session().streamModels().at(0);

        // Frame ticks: the longest time between two of them is the longest the window froze.
        qm::bench::MainThreadBlocks blocks;
        const auto wall0 = Clock::now();
        const double cpu0 = qm::bench::MainThreadBlocks::threadCpuSeconds();
        std::thread writer([&] {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                std::this_thread::sleep_until(wall0 + int(i) * period);
                stream->writeLine(answerLine(texts[i]));
            }
        });
        // Wait without spinning: the main thread is to be measured, not kept busy.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (answer->responseText().size() >= expected)
                loop.quit();
        });
        check.start(5);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // The last frame of pieces is shown too.
        QTimer::singleShot(3 * AIInterviewDetailController::answerFrameMs, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = seconds(Clock::now() - wall0);
        const double cpu = qm::bench::MainThreadBlocks::threadCpuSeconds() - cpu0;
        writer.join();
        blocks.stop();
        stream->finish();
        state.SetIterationTime(wall);
        state.counters["busy_pct"] = 100 * cpu / wall;
        state.counters["max_gap_ms"] = blocks.longestGap() * 1e3;
        state.counters["max_block_ms"] = blocks.longestBlock() * 1e3;
        g_seconds[name + "/wall"] = wall;
        g_seconds[name + "/main_cpu"] = cpu;
        g_seconds[name + "/busy"] = cpu / wall;
        g_seconds[name + "/max_gap"] = blocks.longestGap();
        g_seconds[name + "/max_block"] = blocks.longestBlock();
        std::string label = name;
        std::replace(label.begin(), label.end(), '_', ' ');
        g_figures[label + " complete"] = answer->responseText().size() >= expected ? 1 : 0;
        g_figures[label + " row height (px)"] = table->rowHeight(0);
    }
}

void streamedAnswer(benchmark::State& state)
{
    std::vector<QString> texts;
    for (int i = 0; i < 1024; ++i)
        texts.push_back(answerText(1024, i * 30));
    streamAnswer(state, texts, "streamed_answer");
}
BENCHMARK(streamedAnswer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same megabyte without a single place to break a line: letters and digits only.
void unbrokenAnswer(benchmark::State& state)
{
    const QString piece = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(29).left(1024);
    streamAnswer(state, std::vector<QString>(1024, piece), "unbroken_answer");
}
BENCHMARK(unbrokenAnswer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    app(); // before any widget
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto figure = [](const std::string& name) -> std::optional<double> {
        const auto found = g_seconds.find(name);
        return found == g_seconds.end() ? std::nullopt : std::optional<double>(found->second);
    };
    const auto ratio = [&](const std::string& a, const std::string& b) -> std::optional<double> {
        const auto x = figure(a);
        const auto y = figure(b);
        if (!x || !y || !(*y > 0))
            return std::nullopt;
        return *x / *y;
    };
    const auto scaled = [](std::optional<double> v, double by) { return v ? std::optional<double>(*v * by) : v; };
    for (const auto& [name, s] : g_seconds) {
        if (name.rfind("row_memory/", 0) == 0)
            std::printf("%-28s %14.0f bytes per row\n", name.c_str(), s);
        else
            std::printf("%-28s %14.1f us\n", name.c_str(), s * 1e6);
    }
    for (const auto& [name, value] : g_figures)
        std::printf("%-40s %10.2f\n", name.c_str(), value);
    qm::bench::Targets targets;
    // A figure that was not measured is missed, never met.
    auto check = [&](const char* label, std::optional<double> value, double limit, const char* unit, const char* name) {
        if (!value) {
            std::printf("%-44s not measured (target <= %g%s)\n", label, limit, unit);
            targets.miss(name);
            return;
        }
        std::printf("%-44s %8.2f%s (target <= %g%s, ratio %.2f)\n", label, *value, unit, limit, unit, *value / limit);
        if (!(*value <= limit))
            targets.miss(name);
    };
    check("rows ratio 5000/100:", ratio("append_row/5000", "append_row/100"), 2, "", "rows ratio");
    check("answer piece cost ratio 1 MB/1 KB:", ratio("answer_piece/1048576", "answer_piece/1024"), 3, "",
          "answer piece ratio");
    check("1 MB answer at 100 pieces/s, main busy:", scaled(figure("streamed_answer/busy"), 100), 25, " %",
          "main thread busy");
    check("1 MB answer, longest frame gap:", scaled(figure("streamed_answer/max_gap"), 1e3), 50, " ms", "frame gap");
    if (figure("streamed_answer/busy")) {
        if (g_figures["streamed answer complete"] != 1) {
            std::printf("1 MB answer did not arrive whole\n");
            targets.miss("answer complete");
        }
    }
    check("1 MB unbroken answer, longest main block:", scaled(figure("unbroken_answer/max_block"), 1e3), 50, " ms",
          "unbroken answer main block");
    if (figure("unbroken_answer/busy")) {
        if (g_figures["unbroken answer complete"] != 1) {
            std::printf("1 MB unbroken answer did not arrive whole\n");
            targets.miss("unbroken answer complete");
        }
    }
    check("phrase to row p99 (2,000 rows):", scaled(figure("phrase_to_row/p99"), 1e3), 16, " ms", "phrase to row");
    check("answer line to row p99 (2,000 rows):", scaled(figure("line_to_answer/p99"), 1e3), 16, " ms", "line to row");
    check("heap per row beyond its text, 1,000 rows:", scaled(figure("row_memory/1000"), 1.0 / 1024), 3, " KB",
          "memory per row at 1,000");
    check("heap per row beyond its text, 10,000 rows:", scaled(figure("row_memory/10000"), 1.0 / 1024), 3, " KB",
          "memory per row at 10,000");
    return targets.finish();
}
