// The live window's tables and pipeline, offscreen.
// - "append_row/100" and "append_row/5000": a final row appended and the transcript table
//   refreshed (the new row measured, the table following it, the visible rows painted) with 100
//   and with 5,000 rows above it. Target: the ratio 5000/100 at most 2.
// - "answer_refresh/1024" and "answer_refresh/20480": the answer row refreshed for one more
//   streamed piece of an answer of 1 KB and of 20 KB. Target: the ratio at most 25.
// - "phrase_to_row": from the fake speech service having sent a final phrase to its row painted
//   in the transcript table; "line_to_answer": from the fake backend having written an answer
//   line to the answer row painted with it. Median and p99; target p99 at most 16 ms each.
#include "app/Backend/HttpDatas.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "app/Engine/StreamModel.h"
#include "app/Engine/TimerManager.h"
#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/TranscriptTableModel.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Page/View/AiInterviewAiCellMac.h"
#include "app/Page/View/AiInterviewCellMac.h"
#include "app/Store/HistoryStore.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/speech/FakeSpeechService.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::map<std::string, double> g_seconds; // mean seconds per iteration, by benchmark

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
        if (answers) {
            stamp = new AiInterviewAiCellMac();
            table = new TranscriptTableView([this] { return int(texts.size()); },
                                            [this](int row) {
                                                static_cast<AiInterviewAiCellMac*>(stamp)->setPrefixedText(
                                                    QString::number(row + 1) + ":", texts[std::size_t(row)], 16);
                                                return stamp;
                                            },
                                            &host);
        } else {
            stamp = new AiInterviewCellMac();
            table = new TranscriptTableView([this] { return int(texts.size()); },
                                            [this](int row) {
                                                QMTranslationHistoryDetailsModel m;
                                                m.sourceText = texts[std::size_t(row)];
                                                m.resultText = QStringLiteral("The translation of the line.");
                                                m.index = row + 1;
                                                m.font = 16;
                                                static_cast<AiInterviewCellMac*>(stamp)->setModel(m);
                                                return stamp;
                                            },
                                            &host);
        }
        stamp->setAttribute(Qt::WA_DontShowOnScreen);
        stamp->show();
        table->setGeometry(0, 0, 900, 500);
        host.setAttribute(Qt::WA_DontShowOnScreen);
        host.show();
        QApplication::processEvents();
    }
    ~TableRig() { delete stamp; }

    QWidget host;
    QWidget* stamp = nullptr;
    TranscriptTableView* table = nullptr;
    std::vector<QString> texts;
};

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

void answerRefresh(benchmark::State& state)
{
    TableRig rig(true);
    const int bytes = int(state.range(0));
    QString base;
    while (base.toUtf8().size() < bytes)
        base += QStringLiteral("这是回答的一部分，answer text. ");
    rig.texts.push_back(base);
    rig.table->reload(0);
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        rig.texts[0] = base + ((++i & 1) ? QStringLiteral("再") : QStringLiteral("多"));
        const auto t0 = Clock::now();
        rig.table->refreshRow(0);
        rig.table->viewport()->repaint();
        const double s = seconds(Clock::now() - t0);
        state.SetIterationTime(s);
        total += s;
    }
    g_seconds["answer_refresh/" + std::to_string(bytes)] = total / double(state.iterations());
}
BENCHMARK(answerRefresh)->Arg(1024)->Arg(20480)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

class NoLogins final : public qm::LoginWindows {
public:
    void showLoginClosingOthers() override {}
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

        AIInterviewModel model = AIInterviewModel::defaultSettings();
        model.modelType = 1;
        model.antoAnswerType = antoAnswerType;
        AIInterviewDetailController::Collaborators c;
        c.session.http = http.get();
        c.session.clock = &clock;
        c.session.mainQueue = &qm::MainQueue::shared();
        c.session.stopQueue = &qm::GlobalQueue::shared();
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
        window->setAttribute(Qt::WA_DontShowOnScreen);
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
    AIInterviewDetailController* window = nullptr;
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

void phraseToRow(benchmark::State& state)
{
    LiveRig rig(/*antoAnswerType*/ 1);
    TranscriptTableView* table = rig.window->topTableView();
    std::vector<double> delays;
    int n = 0;
    for (auto _ : state) {
        const int rows = table->transcriptModel()->rowCount();
        rig.speech.sendPhrase(QStringLiteral("第 %1 个问题：请介绍一下你自己。").arg(++n));
        const auto t0 = Clock::now();
        LiveRig::spin([&] { return table->transcriptModel()->rowCount() > rows; });
        table->viewport()->repaint();
        const double s = seconds(Clock::now() - t0);
        state.SetIterationTime(s);
        delays.push_back(s);
    }
    report(state, delays, "phrase_to_row");
}
BENCHMARK(phraseToRow)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void lineToAnswer(benchmark::State& state)
{
    LiveRig rig(/*antoAnswerType*/ 1);
    auto stream = rig.fake.stream("POST", "/ai/meeting");
    rig.window->session().askQuestion(QStringLiteral("问题"));
    stream->waitForClient();
    TranscriptTableView* table = rig.window->bottomTableView();
    LiveRig::spin([&] { return table->transcriptModel()->rowCount() == 1; });
    std::vector<double> delays;
    for (auto _ : state) {
        const int measured = table->measurements();
        stream->writeLine("data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", "回答的一段，"}}}})
                                         .toJson(QJsonDocument::Compact));
        const auto t0 = Clock::now();
        LiveRig::spin([&] { return table->measurements() > measured; });
        table->viewport()->repaint();
        const double s = seconds(Clock::now() - t0);
        state.SetIterationTime(s);
        delays.push_back(s);
    }
    stream->finish();
    report(state, delays, "line_to_answer");
}
BENCHMARK(lineToAnswer)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    app(); // before any widget
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const std::string& a, const std::string& b) {
        return g_seconds.count(a) && g_seconds.count(b) && g_seconds[b] > 0 ? g_seconds[a] / g_seconds[b] : 0.0;
    };
    for (const auto& [name, s] : g_seconds)
        std::printf("%-28s %10.1f us\n", name.c_str(), s * 1e6);
    std::printf("rows ratio 5000/100:      %.2f (target <= 2)\n", ratio("append_row/5000", "append_row/100"));
    std::printf("answer ratio 20 KB/1 KB:  %.2f (target <= 25)\n", ratio("answer_refresh/20480", "answer_refresh/1024"));
    std::printf("phrase to row p99:        %.2f ms (target <= 16)\n", g_seconds["phrase_to_row/p99"] * 1e3);
    std::printf("answer line to row p99:   %.2f ms (target <= 16)\n", g_seconds["line_to_answer/p99"] * 1e3);
    return 0;
}
