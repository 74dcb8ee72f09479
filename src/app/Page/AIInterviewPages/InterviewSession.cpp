#include "app/Page/AIInterviewPages/InterviewSession.h"

#include "app/Backend/HttpDatas.h"
#include "app/Engine/AzTokenNewManager.h"
#include "app/Engine/BillingNewManager.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "app/Engine/StreamModel.h"
#include "app/Engine/StreamingClient.h"
#include "app/Engine/TimerManager.h"
#include "app/Store/HistoryStore.h"
#include "app/Store/LocalClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <utility>

using qm::Log;

namespace {

const QString loadingText = QStringLiteral("Loading...");
const QString savingText = QStringLiteral("Saving...");
const QString stoppedText = QStringLiteral("已停止");
const QString defaultSourceLocale = QStringLiteral("zh-CN");
const QString defaultTargetLanguage = QStringLiteral("en");

// The token manager holds its delegate strongly; this one reaches the session weakly, so that a
// manager kept somewhere never keeps a closed interview alive.
class WeakTokenDelegate final : public AzTokenNewDelegate {
public:
    explicit WeakTokenDelegate(std::weak_ptr<InterviewSession> session) : session_(std::move(session)) {}
    void tokenLoaded(const AzTokenModel& model) override
    {
        if (auto s = session_.lock())
            s->tokenLoaded(model);
    }
    void tokenRefreshed(const AzTokenModel& model) override
    {
        if (auto s = session_.lock())
            s->tokenRefreshed(model);
    }
    void tokenFailed(const QVariant& reason) override
    {
        if (auto s = session_.lock())
            s->tokenFailed(reason);
    }

private:
    std::weak_ptr<InterviewSession> session_;
};

double systemNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

std::shared_ptr<InterviewSession> InterviewSession::create(const AIInterviewModel& model, qint64 historyId,
                                                           const QString& historyFileName)
{
    return create(model, historyId, historyFileName, Collaborators{});
}

std::shared_ptr<InterviewSession> InterviewSession::create(const AIInterviewModel& model, qint64 historyId,
                                                           const QString& historyFileName, Collaborators collaborators)
{
    return std::shared_ptr<InterviewSession>(new InterviewSession(model, historyId, historyFileName, std::move(collaborators)));
}

InterviewSession::InterviewSession(const AIInterviewModel& model, qint64 historyId, const QString& historyFileName,
                                   Collaborators collaborators)
    : c_(std::move(collaborators)), ownerThread_(std::this_thread::get_id())
{
    if (!c_.http)
        c_.http = &HttpDatas::shared();
    if (!c_.clock)
        c_.clock = &TimerManager::shared();
    if (!c_.mainQueue)
        c_.mainQueue = &qm::MainQueue::shared();
    if (!c_.stopQueue)
        c_.stopQueue = &qm::GlobalQueue::shared();
    if (!c_.store)
        c_.store = &HistoryStore::shared();
    if (!c_.recorder)
        c_.recorder = &QMRecorderManager::shared();
    if (!c_.router)
        c_.router = &QMAudioRouter::shared();
    if (!c_.defaults)
        c_.defaults = &qm::UserDefaults::standard();
    if (!c_.now)
        c_.now = systemNow;

    langModel1_ = LanguageListModel::stored(*c_.defaults, LanguageListModel::leftKey);
    langModel2_ = LanguageListModel::stored(*c_.defaults, LanguageListModel::rightKey);
    langSpeechModel_ = LanguageListModel::stored(*c_.defaults, LanguageListModel::chinaKey);
    streamID_ = nowSeconds();
    billingManager_ = std::make_unique<BillingNewManager>(*c_.http, *c_.clock, *c_.mainQueue);

    interviewModel_ = model;
    historyId_ = historyId;
    historyFileName_ = historyFileName;
}

InterviewSession::~InterviewSession()
{
    // The running answers' clients go with the session, each once its completion has been stored.
    runningClients_.clear();
    for (const auto& waiter : std::exchange(answerWaiters_, {}))
        waiter();
    for (const auto& timer : closeTimers_)
        timer->cancel();
    // A session let go without a close still gives the microphone and the file back.
    if (speechTool_ && speechTool_->isRecognizing)
        c_.stopQueue->async([tool = speechTool_] { tool->stopRecognition(); });
    if (clockOwned_)
        c_.clock->stopClock();
}

QString InterviewSession::clockText(qint64 seconds)
{
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
}

bool InterviewSession::onOwnerThread() const
{
    return std::this_thread::get_id() == ownerThread_;
}

void InterviewSession::onMain(std::function<void()> fn)
{
    if (onOwnerThread()) {
        fn();
        return;
    }
    c_.mainQueue->async([weak = weak_from_this(), fn = std::move(fn)] {
        if (weak.lock())
            fn();
    });
}

qint64 InterviewSession::nowSeconds() const
{
    return static_cast<qint64>(std::floor(c_.now()));
}

void InterviewSession::setState(State state)
{
    if (state_ == state || state_ == State::Closing)
        return;
    state_ = state;
    emit stateChanged(state_);
}

void InterviewSession::setTranslating(bool translating)
{
    isTranslating_ = translating;
    // Always through the main queue, even from the main thread: the box follows the value that
    // holds when the block runs.
    c_.mainQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            emit self->editableChanged(self->isTranslating_);
    });
}

void InterviewSession::setCenterModel(std::optional<QMTranslationHistoryDetailsModel> model)
{
    const bool hadOld = centerModel_.has_value();
    centerModel_ = std::move(model);
    emit centerModelChanged(hadOld, centerModel_.has_value());
}

int InterviewSession::answerRow(const StreamModel* model) const
{
    for (std::size_t i = 0; i < streamModels_.size(); ++i) {
        if (streamModels_[i].get() == model)
            return int(i);
    }
    return -1;
}

// ---- start ------------------------------------------------------------------------------------

void InterviewSession::start()
{
    // A login that ends under the interview (HTTP 401) stops it before the token goes.
    c_.http->addLogoutParticipant(this, [weak = weak_from_this()](std::function<void()> done) {
        if (auto self = weak.lock())
            self->loginEnded(std::move(done));
        else
            done();
    });
    useTimeCount_ = 0;
    emit timeChanged(0);
    setTranslating(false);
    billingManager_->delegate = weak_from_this();
    billingManager_->startBilling();
    // The metering request leaves before the HUD is shown.
    c_.mainQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->isClosing_ && !self->isTranslating_
                                     && self->state_ != State::Idle)
            emit self->hudShowRequested(loadingText);
    });
}

void InterviewSession::billingStarted(const QString&)
{
    Log::line(QStringLiteral("💰计费开始"));
    meteringRunning_ = true;
    if (isClosing_ || quitting_) {
        // The window closed while the order was being opened: end the order at once.
        sendFinalReport();
        return;
    }
    setState(State::Metering);
    startTokenAndClock();
}

void InterviewSession::startTokenAndClock()
{
    auto manager = std::make_unique<AzTokenNewManager>(*c_.http, *c_.clock, *c_.mainQueue);
    manager->action = 1;
    manager->retry = 0;
    manager->lastRequestTime.reset();
    manager->area.reset();
    manager->delegate = std::make_shared<WeakTokenDelegate>(weak_from_this());
    azTokenManager_ = std::move(manager);
    azTokenManager_->start();

    c_.clock->startClock();
    clockOwned_ = true;
    c_.clock->onTick = [weak = weak_from_this()](qint64 seconds) {
        if (auto self = weak.lock())
            self->clockTicked(seconds);
    };
}

void InterviewSession::clockTicked(qint64 seconds)
{
    useTimeCount_ = seconds;
    emit timeChanged(seconds);
}

// ---- token --------------------------------------------------------------------------------------

void InterviewSession::tokenLoaded(const AzTokenModel& model)
{
    if (isClosing_ || !meteringRunning_)
        return; // the interview ended while the token was on its way
    startListening(model);
}

void InterviewSession::tokenRefreshed(const AzTokenModel& model)
{
    Log::line(QStringLiteral("🔄 token 已刷新，区域：") + model.area);
    if (speechTool_)
        speechTool_->updateToken(model.token);
}

void InterviewSession::tokenFailed(const QVariant&)
{
    Log::line(QStringLiteral("获取 token 失败，停止轮训。"));
    if (speechTool_) {
        // Waits for the service's closing handshake: off the main thread.
        c_.stopQueue->async([tool = speechTool_] { tool->stopRecognition(); });
    } else if (state_ == State::Metering) {
        setState(State::Waiting);
    }
}

// ---- listening ----------------------------------------------------------------------------------

void InterviewSession::startListening(const AzTokenModel& model)
{
    setTranslating(true);
    everListened_ = true;
    emit hudHideRequested();
    setState(State::Listening);

    const QString fileName = historyFileName_ + QStringLiteral(".wav");
    SpeechRecognitionTool::Collaborators tools;
    tools.mainQueue = c_.mainQueue;
    tools.recorder = c_.recorder;
    tools.endpointBase = c_.speechEndpointBase;
    tools.connectionLimits = c_.speechConnectionLimits;
    auto tool = SpeechRecognitionTool::create(model.token, model.area, tools);
    speechTool_ = tool;
    tool->audiofileName = fileName;

    const std::weak_ptr<InterviewSession> weak = weak_from_this();
    if (isRecogniseOnly()) {
        const QString language = langSpeechModel_ ? langSpeechModel_->original_key : defaultSourceLocale;
        tool->method = 0;
        tool->onResultCallback = [weak](const QString& text) {
            if (auto self = weak.lock())
                self->onMain([self, text] { self->recognitionFinished(text); });
        };
        tool->onIntermediateResultCallback = [weak](const QString& text) {
            if (auto self = weak.lock())
                self->onMain([self, text] { self->recognitionUpdated(text); });
        };
        tool->onErrorCallback = [weak](const QString& text, SpeechRecognitionTool::ErrorKind kind) {
            if (auto self = weak.lock())
                self->onMain([self, text, kind] { self->recognitionFailed(text, kind); });
        };
        tool->startRecognition(language);
    } else {
        const QString source = langModel1_ ? langModel1_->original_key : defaultSourceLocale;
        const QString target = langModel2_ ? langModel2_->translation_key : defaultTargetLanguage;
        tool->method = 1;
        // The plain final text comes here before its translation; the translation carries it.
        tool->onResultCallback = [](const QString&) {};
        tool->onTranslationIntermediateCallback = [weak](const QString& text, const QString& translation) {
            if (auto self = weak.lock())
                self->onMain([self, text, translation] { self->translationUpdated(text, translation); });
        };
        tool->onErrorCallback = [weak](const QString& text, SpeechRecognitionTool::ErrorKind kind) {
            if (auto self = weak.lock())
                self->onMain([self, text, kind] { self->translationFailed(text, kind); });
        };
        tool->onTranslationResultCallback = [weak](const QString& text, const QString& translation) {
            if (auto self = weak.lock())
                self->onMain([self, text, translation] { self->translationFinished(text, translation); });
        };
        tool->startTranslation(source, target);
    }

    // Told on the main thread: a file that cannot be created is said now, one that fails later
    // when it does.
    qm::Executor* main = c_.mainQueue;
    c_.recorder->setFileProblemHandler([weak, main](const QMRecorderManager::FileProblem& problem) {
        main->async([weak, problem] {
            if (auto self = weak.lock())
                emit self->recordingProblem(problem.title, problem.message);
        });
    });
    c_.store->setProblemHandler([weak, main](const QString& title, const QString& message) {
        main->async([weak, title, message] {
            if (auto self = weak.lock())
                emit self->historyProblem(title, message);
        });
    });
    c_.store->setRecoveryHandler([weak, main] {
        main->async([weak] {
            if (auto self = weak.lock())
                emit self->historyRecovered();
        });
    });
    c_.recorder->startRecording(tool->audiofileName);
    c_.recorder->setAudioDataSubject([weakTool = std::weak_ptr<SpeechRecognitionTool>(tool)](const QByteArray& frame) {
        if (auto t = weakTool.lock())
            t->pushAudio(frame);
    });
    tool->isRecognizing = true;
}

void InterviewSession::recognitionUpdated(const QString& text)
{
    partialResult(text, QString());
}

void InterviewSession::translationUpdated(const QString& text, const QString& translation)
{
    partialResult(text, translation);
}

void InterviewSession::recognitionFinished(const QString& text)
{
    finalResult(text, QString());
}

void InterviewSession::translationFinished(const QString& text, const QString& translation)
{
    finalResult(text, translation);
}

void InterviewSession::recognitionFailed(const QString& message, SpeechRecognitionTool::ErrorKind kind)
{
    recognitionError(QStringLiteral("识别错误："), message, kind);
}

void InterviewSession::translationFailed(const QString& message, SpeechRecognitionTool::ErrorKind kind)
{
    recognitionError(QStringLiteral("识别错误: "), message, kind);
}

void InterviewSession::partialResult(const QString& text, const QString& translation)
{
    QMTranslationHistoryDetailsModel row;
    row.sourceText = text;
    row.resultText = translation;
    row.start = centerModel_ && centerModel_->start ? centerModel_->start : useTimeCount_;
    setCenterModel(row);
}

void InterviewSession::finalResult(const QString& text, const QString& translation)
{
    QMTranslationHistoryDetailsModel row;
    row.sourceText = text;
    row.resultText = translation;
    if (centerModel_ && centerModel_->start)
        row.start = centerModel_->start;
    else if (!topArr_.isEmpty())
        row.start = topArr_.last().end;
    else
        row.start.reset();
    row.end = useTimeCount_;
    row.streamID = streamID_;
    topArr_.append(row);

    if (centerModel_)
        centerModel_.reset(); // the reload below shows the final row in its place
    emit transcriptChanged();

    const QDateTime now = LocalClock::now();
    TranslationDetailRecord record(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    record.historyId = historyId_;
    record.timeStr = c_.now();
    record.sourceText = text;
    record.resultText = translation;
    record.sourceColor = QStringLiteral("#f9f9f9");
    record.resultColor = QStringLiteral("#f9f9f9");
    record.streamID = streamID_;
    record.startTime = row.start.value_or(0);
    record.endTime = 0;
    // Not once the stop or the quit has begun: a result that was on its way then would start an
    // answer that nothing cancels any more. Its line is kept with the cut-off mark instead, as the
    // answers cut by the same end are, never with an empty answer.
    const bool answered = isAutomatic() && !stopBegun_ && !quitting_;
    if (isAutomatic() && !answered)
        record.aiResultText = StreamingClient::cutOffMarker;
    // The row is on its way to the screen; the disk does not hold it up. The line's answer is
    // written after it on the store's queue.
    c_.store->insertTranslationLater(record);

    if (answered)
        requestAnswer(text);
    else if (!isAutomatic())
        emit questionBoxAppendRequested(text);
}

void InterviewSession::recognitionError(const QString& logPrefix, const QString& message,
                                        SpeechRecognitionTool::ErrorKind kind)
{
    Log::line(logPrefix + message);
    if (!isTranslating_)
        return;
    c_.clock->onBillingUpdate = nullptr;
    showEndMessage_ = true;
    sendFinalReport();
    setTranslating(false);
    // The alert says what happened: a network failure is not an expired token.
    const bool serviceLost = kind == SpeechRecognitionTool::ErrorKind::Service;
    c_.mainQueue->async([weak = weak_from_this(), serviceLost] {
        auto self = weak.lock();
        if (!self)
            return;
        if (serviceLost)
            emit self->speechServiceAlertRequested();
        else
            emit self->tokenExpiredAlertRequested();
    });
}

// ---- answers ------------------------------------------------------------------------------------

void InterviewSession::askQuestion(const QString& text)
{
    streamModels_.clear();
    emit answersChanged();
    requestAnswer(text);
}

void InterviewSession::requestAnswer(const QString& text)
{
    auto model = std::make_shared<StreamModel>();
    model->id = streamID_;
    model->type = int(interviewModel_.generateAnswerType + 1);
    model->txt = text;
    model->role = interviewModel_.positioname;
    if (isRecogniseOnly()) {
        model->original_language = langSpeechModel_ ? langSpeechModel_->name : QString();
        model->trans_language = QString();
    } else {
        model->original_language = langModel1_ ? langModel1_->name : QString();
        model->trans_language = langModel2_ ? langModel2_->name : QString();
    }

    const std::weak_ptr<InterviewSession> weak = weak_from_this();
    const std::weak_ptr<StreamModel> weakModel = model;
    qm::Executor* main = c_.mainQueue;
    model->setOnUpdate([weak, weakModel, main](const QString&) {
        main->async([weak, weakModel] {
            auto self = weak.lock();
            auto answer = weakModel.lock();
            if (!self || !answer)
                return;
            const int row = self->answerRow(answer.get());
            if (row >= 0)
                emit self->answerUpdated(row);
        });
    });
    // The answer is stored from the client's thread, whether or not the window still exists.
    HistoryStore* store = c_.store;
    const qint64 historyId = historyId_;
    const bool automatic = isAutomatic();
    const StreamModel* key = model.get();
    const std::function<double()> now = c_.now;
    model->setDidComplete([weak, main, store, historyId, automatic, key, question = text, now](qint64 id,
                                                                                              const QString& answer) {
        if (automatic) {
            store->updateAIResultText(historyId, id, answer);
        } else {
            AIResponseDetailRecord record(LocalClock::nowText());
            record.historyId = historyId;
            record.timeStr = now();
            record.aiQuestionText = question;
            record.aiResultText = answer;
            store->insertAIResponse(record);
        }
        main->async([weak, key] {
            if (auto self = weak.lock())
                self->answerFinished(key);
        });
    });

    auto client = std::make_shared<StreamingClient>(
        model, *c_.http, c_.answerTimeoutSeconds.value_or(StreamingClient::defaultTimeoutSeconds), c_.answerClock);
    if (onOwnerThread()) {
        startAnswerStream(model, client);
    } else {
        main->async([weak, model, client] {
            if (auto self = weak.lock())
                self->startAnswerStream(model, client);
        });
    }
}

void InterviewSession::startAnswerStream(const std::shared_ptr<StreamModel>& model,
                                         const std::shared_ptr<StreamingClient>& client)
{
    streamModels_.push_back(model);
    emit answersChanged();
    runningClients_.push_back(client);
    client->startStreaming();
    // Every id given out is greater than the one before, even within one second: an answer is
    // written into the lines of its own id only.
    streamID_ = std::max(nowSeconds(), streamID_ + 1);
}

void InterviewSession::answerFinished(const StreamModel* model)
{
    const auto found = std::find_if(runningClients_.begin(), runningClients_.end(),
                                    [model](const auto& client) { return client->model().get() == model; });
    if (found == runningClients_.end())
        return;
    const std::shared_ptr<StreamingClient> client = *found; // released after it left the list
    runningClients_.erase(found);
    if (runningClients_.empty()) {
        for (const auto& waiter : std::exchange(answerWaiters_, {}))
            waiter();
    }
}

// ---- stop and close ----------------------------------------------------------------------------

void InterviewSession::stopTapped()
{
    if (!isTranslating_)
        return;
    c_.clock->onBillingUpdate = nullptr;
    showEndMessage_ = true;
    sendFinalReport();
}

void InterviewSession::sendFinalReport()
{
    if (!meteringRunning_ || finalReportSent_)
        return;
    finalReportSent_ = true;
    c_.clock->onBillingUpdate = nullptr;
    billingManager_->updateBilling(true);
}

void InterviewSession::billingStopped(const std::optional<QString>& message)
{
    billingEnded(message);
}

void InterviewSession::billingEnded(const std::optional<QString>& message)
{
    Log::line(QStringLiteral("💰计费结束:") + message.value_or(QString()));
    meteringRunning_ = false;
    const bool listening = isTranslating_ || showEndMessage_;
    if (!windowClosed_) {
        if (listening) {
            const QString text = message.value_or(QString()).isEmpty() ? stoppedText : *message;
            emit hudShowForDurationRequested(text, stopMessageSeconds);
        } else if (!isClosing_) {
            emit hudHideRequested();
        }
    }
    setState(everListened_ ? State::Stopped : State::Idle);
    stopSession({});
    for (const auto& waiter : std::exchange(quitWaiters_, {}))
        waiter();
}

void InterviewSession::stopSession(std::function<void()> completion)
{
    stopBegun_ = true;
    // The clock and the token manager belong to the main thread: they stop here.
    c_.clock->stopClock();
    clockOwned_ = false;
    if (azTokenManager_)
        azTokenManager_->stop();

    // Recognition waits for the service's closing handshake: off the main thread. The block
    // keeps what it stops, so it completes even when the session is gone by then.
    qm::Executor* stopQueue = c_.stopQueue;
    qm::Executor* main = c_.mainQueue;
    stopQueue->async([tool = speechTool_, clients = runningClients_, stopQueue, main, weak = weak_from_this(),
                      completion = std::move(completion)] {
        if (tool)
            tool->stopRecognition();
        for (const auto& client : clients)
            stopQueue->async([client] { client->cancel(); });
        main->async([weak, completion] {
            if (auto self = weak.lock())
                self->setTranslating(false);
            if (completion)
                completion();
        });
    });
}

void InterviewSession::endSession()
{
    showEndMessage_ = showEndMessage_ || isTranslating_;
    sendFinalReport();
    // The devices go back once the recorder has stopped: a recorder still running when the
    // microphone is the default input again follows it there and opens a capture of it.
    // The stop completes on the main queue, possibly after the router's owner has ended.
    stopSession([router = c_.router->handle()] {
        if (const auto alive = router.lock())
            (*alive)->restoreDevices();
    });
}

void InterviewSession::beginClosing()
{
    if (isClosing_)
        return;
    isClosing_ = true;
    setState(State::Closing);
    emit hudShowRequested(savingText);
    endSession();
    emit hudShowForDurationRequested(savingText, savingSeconds);

    const std::weak_ptr<InterviewSession> weak = weak_from_this();
    closeTimers_.push_back(c_.mainQueue->after(savingSeconds, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        emit self->hudHideRequested();
        self->windowClosed_ = true;
        emit self->closeWindowRequested();
    }));
    closeTimers_.push_back(c_.mainQueue->after(savingSeconds + showMainDelaySeconds, [weak] {
        if (auto self = weak.lock())
            emit self->showMainWindowRequested();
    }));
}

void InterviewSession::closedByOthers()
{
    if (closedByOthers_ || quitting_)
        return; // a window that goes with the quitting application leaves the routing as it is
    closedByOthers_ = true;
    windowClosed_ = true;
    for (const auto& timer : closeTimers_)
        timer->cancel();
    closeTimers_.clear();
    if (isClosing_)
        return; // the close already stopped everything
    isClosing_ = true;
    setState(State::Closing);
    endSession();
}

void InterviewSession::loginEnded(std::function<void()> done)
{
    const bool orderOpenOrOpening = meteringRunning_ || (state_ == State::Loading && !isClosing_);
    closedByOthers();
    if (!done)
        return;
    if (orderOpenOrOpening && !quitting_)
        quitWaiters_.push_back(std::move(done));
    else
        done();
}

void InterviewSession::windowClosed()
{
    windowClosed_ = true;
}

void InterviewSession::handOverHistoryRecovery(std::function<void()> allClear)
{
    auto once = std::make_shared<std::atomic<bool>>(true);
    c_.store->setRecoveryHandler([main = c_.mainQueue, once, allClear = std::move(allClear)] {
        if (once->exchange(false))
            main->async(allClear);
    });
}

void InterviewSession::applicationWillQuit(std::function<void()> done)
{
    if (!quitting_)
        Log::line(QStringLiteral("🛑 应用退出，结束录音"));
    quitting_ = true;
    c_.clock->stopClock();
    clockOwned_ = false;
    if (azTokenManager_)
        azTokenManager_->stop();
    // The order is closed before the process ends: its final report goes out now (or as soon as a
    // start on its way is answered), and the quit waits for the answer.
    const bool orderOpenOrOpening = meteringRunning_ || (state_ == State::Loading && !isClosing_);
    if (meteringRunning_)
        sendFinalReport();
    // The process ends soon after: the file is completed here, and the routing stays.
    if (speechTool_)
        speechTool_->stopRecognition();
    // The answers still streaming end with the process: they are cut now, so that each is kept
    // with what it had, marked as cut off, while the quit waits.
    for (const auto& client : runningClients_)
        client->cancel();
    if (!done)
        return;
    // Done once the final report has been answered and every answer has been handed to the
    // history, whichever comes last.
    auto parts = std::make_shared<int>(2);
    auto part = [parts, done = std::move(done)] {
        if (--*parts == 0)
            done();
    };
    if (orderOpenOrOpening)
        quitWaiters_.push_back(part);
    else
        part();
    if (runningClients_.empty())
        part();
    else
        answerWaiters_.push_back(part);
}
