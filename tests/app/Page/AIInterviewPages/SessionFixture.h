/*
 * Builds what one interview session needs inside a test process, with the backend, the speech
 * service, the audio devices and the clock under the test's control. The constructor wires the
 * recorder, the router, the store and the default replies. A test then calls makeSession, which
 * stores the record, creates the session and attaches the event list, and goes on with
 * startListening and speak. Tasks on the two manual queues move when pump or drain runs them,
 * while delays pass when the test advances the virtual time itself. Checks read the event list,
 * the requests the backend received and the log.
 */
#pragma once

#include "app/Backend/HttpDatas.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "app/Engine/StreamModel.h"
#include "app/Engine/TimerManager.h"
#include "app/Page/AIInterviewPages/InterviewSession.h"
#include "app/Store/HistoryStore.h"
#include "fakes/audio/SyntheticAudioServer.h"
#include "fakes/backend/FakeBackendClient.h"
#include "fakes/speech/FakeSpeechService.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison shows the
// text itself and not a list of its characters.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// The separator keeps entries that contain spaces apart; an empty list prints as {}.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

// A backend client of its own talking to a fake backend, which is also the process's API base.
using SessionBackend = qm::FakeBackendClient;

// Everything the session tells its window, as short texts in order.
class SessionEvents : public QObject {
public:
    // Signals are caught only from construction on, so this has to exist before the session is
    // started. Passing `this` as the context ends the connections with this object, even if the
    // session lives longer.
    explicit SessionEvents(InterviewSession& s)
    {
        // The enumerator's own name goes into the text, as in "state:Listening", so a test needs
        // no number for a state.
        connect(&s, &InterviewSession::stateChanged, this, [this](InterviewSession::State state) {
            add(QStringLiteral("state:") + QString::fromLatin1(QMetaEnum::fromType<InterviewSession::State>().valueToKey(int(state))));
        });
        connect(&s, &InterviewSession::timeChanged, this,
                [this](qint64 t) { add(QStringLiteral("time:") + InterviewSession::clockText(t)); });
        connect(&s, &InterviewSession::editableChanged, this,
                [this](bool e) { add(e ? QStringLiteral("editable") : QStringLiteral("readOnly")); });
        connect(&s, &InterviewSession::hudShowRequested, this, [this](const QString& t) { add(QStringLiteral("hud:") + t); });
        // The duration is written in its short form: 1.5 gives "hud:text for 1.5", the ending by
        // which tests tell timed messages from lasting ones.
        connect(&s, &InterviewSession::hudShowForDurationRequested, this,
                [this](const QString& t, double d) { add(QStringLiteral("hud:%1 for %2").arg(t).arg(d)); });
        connect(&s, &InterviewSession::hudHideRequested, this, [this] { add(QStringLiteral("hudHide")); });
        // Old value first, new one second: a change from false to true reads "center:0>1".
        connect(&s, &InterviewSession::centerModelChanged, this,
                [this](bool o, bool n) { add(QStringLiteral("center:%1>%2").arg(int(o)).arg(int(n))); });
        connect(&s, &InterviewSession::transcriptChanged, this, [this] { add(QStringLiteral("transcript")); });
        connect(&s, &InterviewSession::answersChanged, this, [this] { add(QStringLiteral("answers")); });
        connect(&s, &InterviewSession::answerUpdated, this, [this](int row) { add(QStringLiteral("answer:%1").arg(row)); });
        connect(&s, &InterviewSession::questionBoxAppendRequested, this,
                [this](const QString& t) { add(QStringLiteral("box:") + t); });
        connect(&s, &InterviewSession::tokenExpiredAlertRequested, this, [this] { add(QStringLiteral("alert")); });
        // Shares its beginning with the token alert, so only("alert") returns both kinds while
        // has("alert") matches the token alert alone.
        connect(&s, &InterviewSession::speechServiceAlertRequested, this, [this] { add(QStringLiteral("alert:service")); });
        connect(&s, &InterviewSession::closeWindowRequested, this, [this] { add(QStringLiteral("closeWindow")); });
        connect(&s, &InterviewSession::showMainWindowRequested, this, [this] { add(QStringLiteral("showMain")); });
    }
    void add(const QString& e) { seen.append(e); }
    bool has(const QString& e) const { return seen.contains(e); }
    QStringList only(const QString& prefix) const
    {
        // Matches keep the order in which they were emitted, and repeats are kept too.
        QStringList out;
        for (const auto& e : seen)
            if (e.startsWith(prefix))
                out.append(e);
        return out;
    }
    QStringList seen;
};

// One piece of a streamed answer: "Hi" becomes data: {"data":{"content":"Hi"}}. The compact form
// matters, since indented JSON would spread the event over several lines.
inline QByteArray answerLine(const QString& piece)
{
    return "data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", piece}}}}).toJson(QJsonDocument::Compact);
}

// One interview's world: a fake backend, the fake speech service, an audio server with a
// synthetic microphone (and the loopback driver, for the routing), a store in a temporary
// Documents folder and virtual time for the clock, the retries, the hand-overs and the stop queue.
class SessionFixture : public ::testing::Test {
protected:
    using Reply = qm::FakeBackend::Reply;
    static constexpr double kNow = 1'750'000'000.25;

    SessionFixture()
    {
        // The factory's function reads `server` each time it makes a source. The recorder is built
        // on a reference to this factory, so a test that replaces the factory has to reset the
        // recorder first.
        queues = std::make_unique<qm::DeviceAudioQueueFactory>(
            [this] { return std::make_unique<qm::ServerInputSource>(*server); });
        recorder = std::make_unique<QMRecorderManager>(*queues, main, paths);
        router = std::make_unique<QMAudioRouter>(*server, main);
        store = std::make_unique<HistoryStore>(paths);

        // Replies that let an interview start and report without trouble. A test wanting another
        // outcome routes the same path again.
        env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}));
        env.fake.route("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 0}, {"message", ""}}));
        routeToken("tok-1");
    }

    ~SessionFixture() override
    {
        // The session goes first, while the store, recorder and queues it points to still exist.
        // Draining afterwards runs what its end has left on the queues, before the members those
        // tasks may use are destroyed.
        session.reset();
        drain();
    }

    void routeToken(const QString& token, qint64 duration = 480)
    {
        env.fake.route("GET", "/microsoft/get_token",
                       Reply::json(QJsonObject{{"code", 0},
                                               {"data", QJsonObject{{"token", token}, {"area", "eastasia"}, {"duration", duration}}}}));
    }

    // The settings of an interview (position "C++ 工程师", answer style 1).
    static AIInterviewModel settings(qint64 modelType, qint64 antoAnswerType)
    {
        AIInterviewModel model = AIInterviewModel::defaultSettings();
        model.modelType = modelType;
        model.antoAnswerType = antoAnswerType;
        model.generateAnswerType = 1;
        model.positioname = QStringLiteral("C++ 工程师");
        return model;
    }
    // Stores the interview's record, as the start page does; returns its title.
    QString insertInterview(qint64 historyId)
    {
        // Title and both file names are the same text, so id 3 gives "AI面试3" for all of them.
        // Interviews stored in one test take different ids to keep their records and files apart.
        HistoryRecord record;
        record.id = historyId;
        record.title = QStringLiteral("AI面试%1").arg(historyId);
        record.audioFileName = record.title;
        record.historyFileName = record.title;
        store->insertHistory(record);
        return record.title;
    }
    // The pointers are borrowed: the fixture keeps ownership and must outlive the session. Values
    // such as answerClock are copied here, so a test sets them before it creates the session,
    // whereas `now` is read anew at each call.
    InterviewSession::Collaborators collaborators()
    {
        InterviewSession::Collaborators c;
        c.http = env.http.get();
        c.clock = &clock;
        c.mainQueue = &main;
        c.stopQueue = &stops;
        c.store = store.get();
        c.recorder = recorder.get();
        c.router = router.get();
        c.defaults = &defaults;
        c.speechEndpointBase = speech.endpointBase();
        c.now = [this] { return now; };
        c.answerClock = answerClock;
        return c;
    }

    // The record is stored before the session is created for it, and the event list is attached
    // before anything is started, so the first state change is recorded too.
    std::shared_ptr<InterviewSession> makeSession(qint64 modelType = 1, qint64 antoAnswerType = 0, qint64 historyId = 1)
    {
        const QString title = insertInterview(historyId);
        session = InterviewSession::create(settings(modelType, antoAnswerType), historyId, title, collaborators());
        events = std::make_unique<SessionEvents>(*session);
        return session;
    }

    // Runs the virtual queues and the network until `condition` holds.
    bool pump(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        // The limit is in real time, because sockets need it; virtual time stands still here
        // unless the condition itself advances it. The condition is tested before the deadline, so
        // it gets at least one try even with a limit of 0.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            main.runPending();
            stops.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QThread::msleep(1);
        }
    }
    void drain()
    {
        // Several rounds, because a task can post to the other queue or to the event loop: one on
        // `stops` that posts to `main` is followed up in the next round. Nothing is waited for, so
        // a reply still on its way needs pump.
        for (int i = 0; i < 5; ++i) {
            main.runPending();
            stops.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (const auto& r : env.fake.requests())
            n += r.path == path;
        return n;
    }
    QList<int> reportStatuses() const
    {
        QList<int> out;
        // Statuses come in order of arrival; a report without a numeric status counts as 0.
        for (const auto& r : env.fake.requests())
            if (r.path == "/consume/update_consume")
                out.append(r.json().toObject().value("status").toInt());
        return out;
    }

    // Token replies given up on so far: each schedules a retry or ends the request.
    int refusedTokenReplies() const
    {
        // The request count shows only that a request arrived; these log lines show that the
        // client has dealt with the reply.
        int n = 0;
        for (const auto& line : log.lines())
            n += line.startsWith(QStringLiteral("请求重试: ")) || line == QStringLiteral("请求终止");
        return n;
    }
    // Lets a refused token request (the one after `before` requests) run through its three
    // retries, 2 s apart.
    void refuseTokenThroughRetries(int before)
    {
        // Counted from here, so that refusals from earlier in the test are not taken for new ones.
        const int refused = refusedTokenReplies();
        // Four attempts are the first request and its three retries: with `before` at 1, the loop
        // waits for totals of 2, 3, 4 and 5. Time advances only once the refusal is logged, since
        // the 2 s would otherwise pass before the retry is scheduled. Nothing follows the fourth,
        // so no time is added after it.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            ASSERT_TRUE(pump([&] { return requestsTo("/microsoft/get_token") >= before + attempt; }));
            ASSERT_TRUE(pump([&] { return refusedTokenReplies() >= refused + attempt; }));
            if (attempt < 4)
                main.advance(2);
        }
    }

    // Starts the session and waits until it listens.
    void startListening()
    {
        session->start();
        ASSERT_TRUE(pump([&] { return session->state() == InterviewSession::State::Listening; }))
            << events->seen.join(' ').toStdString();
    }
    // Lets the microphone speak until the speech service has opened a turn.
    void speak(int cycles = 40)
    {
        // Taken before the audio runs, so that only newly arrived sound ends the wait. The default
        // 40 cycles are 20480 frames, about 0.43 s at 48 kHz.
        const auto before = speech.receivedPcmSize();
        server->runCycles(cycles);
        ASSERT_TRUE(pump([&] { return speech.receivedPcmSize() > before; }));
    }

    // Members are destroyed in reverse order, so what others refer to is declared earlier: `main`
    // before the clock, the queue factory before the recorder, and the session near the end.
    SessionBackend env;
    qm::LogCapture log;
    qm::ManualExecutor main;
    // Separate from `main`, so a test can choose when the stopping work runs relative to the rest.
    qm::ManualExecutor stops;
    TimerManager clock{main};
    QTemporaryDir temp;
    qm::Paths paths{temp.filePath("Documents")};
    qm::UserDefaults defaults{QString()};
    FakeSpeechService speech;
    qm::SyntheticAudioServer audio{512}; // the tests count in cycles of 512 frames
    // Owned by `audio`, which therefore has to be declared above it.
    qm::AudioServer* const server = audio.server.get();
    const AudioObjectID speakers = audio.speakers;
    const AudioObjectID mic = audio.mic;
    std::unique_ptr<qm::DeviceAudioQueueFactory> queues;
    std::unique_ptr<QMRecorderManager> recorder;
    std::unique_ptr<QMAudioRouter> router;
    std::unique_ptr<HistoryStore> store;
    double now = kNow;
    // What times the answers' silences: their own real-time clock unless a test holds answers
    // silent on purpose and sets its virtual one.
    qm::Executor* answerClock = nullptr;
    std::shared_ptr<InterviewSession> session;
    std::unique_ptr<SessionEvents> events;
};
