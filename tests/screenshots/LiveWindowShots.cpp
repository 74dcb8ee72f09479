// shot-libs: qm_screens qm_interview qm_fake_backend qm_audioserver qm_audiotoolbox
// The live interview window in its two arrangements and pane orders, in both recognition modes,
// with finished rows, a row being recognised, answers (one still growing) and the "Saving..." HUD.
#include "Shots.h"

#include "app/Backend/HttpDatas.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/StreamModel.h"
#include "app/Engine/TimerManager.h"
#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Tools/RowTextSelector.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

namespace {

class NoLogins final : public qm::LoginWindows {
public:
    void showLoginClosingOthers(const QString& = QString()) override {}
};

QByteArray answerLine(const QString& piece)
{
    return "data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", piece}}}}).toJson(QJsonDocument::Compact);
}

// What every live window of the shots talks to: a local backend whose metering start never
// answers (the window stays before listening, so nothing else is sent), a store in a temporary
// folder and an audio server without devices.
struct LiveWorld {
    LiveWorld()
    {
        apiBaseURL() = fake.baseUrl();
        http = std::make_unique<HttpDatas>(
            HttpDatas::Collaborators{defaults, secrets, executor, alerts, logins, fake.baseUrl(), "1.0.0"});
        fake.route("POST", "/consume/start", qm::FakeBackend::Reply::hang());
        qm::AudioServer::Options options;
        options.ioMode = qm::IOScheduler::Mode::Manual;
        options.builtInDevices = false;
        server = std::make_unique<qm::AudioServer>(options);
        queues = std::make_unique<qm::DeviceAudioQueueFactory>(
            [this] { return std::make_unique<qm::ServerInputSource>(*server); });
        recorder = std::make_unique<QMRecorderManager>(*queues, executor, paths);
        router = std::make_unique<QMAudioRouter>(*server, executor);
        store = std::make_unique<HistoryStore>(paths);
    }
    static LiveWorld& shared()
    {
        static LiveWorld* world = new LiveWorld(); // kept to the end of the program
        return *world;
    }

    void pump(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) {
            executor.runPending();
            QApplication::processEvents();
            QThread::msleep(2);
        }
    }

    QTemporaryDir temp;
    qm::Paths paths{temp.filePath("Documents")};
    qm::FakeBackend fake;
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor executor;
    qm::RecordingAlertPresenter alerts;
    NoLogins logins;
    std::unique_ptr<HttpDatas> http;
    TimerManager clock{executor};
    std::unique_ptr<qm::AudioServer> server;
    std::unique_ptr<qm::DeviceAudioQueueFactory> queues;
    std::unique_ptr<QMRecorderManager> recorder;
    std::unique_ptr<QMAudioRouter> router;
    std::unique_ptr<HistoryStore> store;
    qint64 nextId = 1;
};

struct Utterance {
    QString text;
    QString translation;
    QString answer;
};

const QList<Utterance> utterances = {
    {QStringLiteral("你好，请先简单介绍一下你自己。"), QStringLiteral("Hello, please introduce yourself briefly."),
     QStringLiteral("您好，我叫李明，有六年的 C++ 开发经验，最近三年负责实时音频处理模块的设计与优化。")},
    {QStringLiteral("你在上一个项目里遇到的最大困难是什么？"),
     QStringLiteral("What was the biggest difficulty in your last project?"),
     QStringLiteral("最大的困难是在低延迟的前提下保证多线程音频管线没有数据竞争，我们用无锁环形缓冲区和严格的线程归属解决了它。")},
    {QStringLiteral("为什么想加入我们公司？"), QStringLiteral("Why do you want to join our company?"), QString()},
};

// A live window with rows and answers; the last answer is still streaming.
QWidget* liveShot(ShotContext& ctx, qint64 modelType, qint64 antoAnswerType, qint64 sequenceType)
{
    LiveWorld& world = LiveWorld::shared();
    AIInterviewModel model = AIInterviewModel::defaultSettings();
    model.modelType = modelType;
    model.antoAnswerType = antoAnswerType;
    model.sequenceType = sequenceType;
    model.deviceType = modelType == 0 ? 1 : 0;
    model.answerFontSize = 16;
    AIInterviewDetailController::Collaborators c;
    c.session.http = world.http.get();
    c.session.clock = &world.clock;
    c.session.mainQueue = &world.executor;
    c.session.stopQueue = &world.executor;
    c.session.store = world.store.get();
    c.session.recorder = world.recorder.get();
    c.session.router = world.router.get();
    c.session.defaults = &world.defaults;
    c.main = &world.executor;
    c.alerts = &world.alerts;
    c.hud.show = [](const QString&) {};
    c.hud.showForDuration = [](const QString&, double) {};
    c.hud.hide = [] {};
    c.hud.toast = [](const QString&) {};
    auto* window = new AIInterviewDetailController(model, world.nextId++, QStringLiteral("AI面试261216_093000"), c);
    ctx.keep(window);
    window->show();
    world.pump([] { return false; });
    InterviewSession& session = window->session();

    // The finished answers come at once; the newest one is still streaming.
    std::shared_ptr<qm::FakeBackend::Stream> growing;
    for (int i = 0; i < utterances.size(); ++i) {
        const auto& u = utterances[i];
        const bool last = i == utterances.size() - 1;
        if (last)
            growing = world.fake.stream("POST", "/ai/meeting");
        else
            world.fake.route("POST", "/ai/meeting",
                             qm::FakeBackend::Reply::text(answerLine(u.answer) + "\n" + answerLine("@@") + "\n", 200,
                                                          "text/event-stream"));
        session.recognitionUpdated(u.text.left(4));
        if (modelType == 0)
            session.translationFinished(u.text, u.translation);
        else
            session.recognitionFinished(u.text);
        if (antoAnswerType == 1 && !last) {
            session.askQuestion(window->textView()->toPlainText());
            window->textView()->clear();
        }
        if (!last)
            world.pump([&] { return session.runningAnswerCount() == 0; });
    }
    if (antoAnswerType == 1) {
        session.askQuestion(window->textView()->toPlainText());
        window->textView()->setPlainText(QStringLiteral("\n你能说说团队协作中的一次分歧吗？"));
    }
    if (modelType == 0)
        session.translationUpdated(QStringLiteral("你能说说团队"), QStringLiteral("Could you tell us about the team"));
    else
        session.recognitionUpdated(QStringLiteral("你能说说团队协作中的一次分歧"));
    growing->waitForClient();
    growing->writeLine(answerLine(QStringLiteral("我想加入贵公司，是因为贵公司在实时语音领域")));
    world.pump([&] {
        const auto& answers = session.streamModels();
        return !answers.empty() && answers.back()->responseText().size() > 5;
    });
    growing->abort();
    world.pump([&] { return session.runningAnswerCount() == 0; });
    world.pump([&] { return !window->answerRowsPending(); }); // the last pieces show at their frame's end
    return window;
}

} // namespace

QM_SHOT("live/split_translation_transcript_above")
{
    return liveShot(ctx, 0, 0, 0);
}

QM_SHOT("live/split_recognition_answers_above")
{
    return liveShot(ctx, 1, 0, 1);
}

QM_SHOT("live/box_recognition_transcript_above")
{
    return liveShot(ctx, 1, 1, 0);
}

// A transcript row with its translation opened for selection, a few characters selected: its
// texts stay where the painted rows put them.
QM_SHOT("live/row_selected")
{
    auto* window = static_cast<AIInterviewDetailController*>(liveShot(ctx, 0, 0, 0));
    TranscriptTableView* table = window->topTableView();
    RowTextSelector* selector = table->textSelector();
    if (!selector->open(table->model()->rowCount() - 2))
        return nullptr;
    QTextCursor cursor = selector->editor()->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    selector->editor()->setTextCursor(cursor);
    return window;
}

QM_SHOT("live/box_translation_answers_above")
{
    return liveShot(ctx, 0, 1, 1);
}

// The close sequence's HUD, shown as the HUD shows it: on the live window, the window in front
// while the main window is hidden behind it.
QM_SHOT("live/saving_hud")
{
    QWidget* main = ctx.hostWindow(QSize(750, 500));
    ctx.windows.setMainWindow(main);
    QWidget* live = liveShot(ctx, 1, 0, 0);
    main->hide();
    live->activateWindow();
    static HUD* hud = nullptr;
    delete hud;
    hud = new HUD(ctx.windows, ctx.executor);
    hud->show(QStringLiteral("Saving..."));
    ctx.executor.advance(0.3);
    return live;
}
