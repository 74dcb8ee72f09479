#pragma once

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Engine/AzTokenModel.h"
#include "app/Engine/BillingNewDelegate.h"
#include "app/Engine/SpeechRecognitionTool.h"
#include "app/Store/QMTranslationHistoryDetailsModel.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class AzTokenNewManager;
class BillingNewManager;
class HistoryStore;
class HttpDatas;
class QMAudioRouter;
class QMRecorderManager;
class StreamingClient;
class StreamModel;
class TimerManager;
namespace qm {
class Executor;
class UserDefaults;
class WorkItem;
} // namespace qm

// One running interview without its window: metering, the speech token, the interview clock,
// listening and recording, the transcript, the answers, what goes into the history store, the
// stop and the close. The live window (`AIInterviewDetailController`) owns one, drives it with
// the user's actions and turns its signals into views; nothing here touches a widget.
//
// Lives on the thread that creates it (the main thread). Results of the recogniser arrive on the
// main queue; answer streams report on their clients' own threads and are moved to the main
// thread before a signal is emitted. Every signal is emitted on the main thread.
//
// Created through `create` and held by a std::shared_ptr: the metering manager and the stop work
// hold it weakly. Closing stops everything locally at once; the stop of recognition and recording
// runs on the stop queue and keeps the recogniser alive by itself, so the microphone is closed
// and the audio file completed even when the session is released meanwhile. Running answer
// clients are kept until they complete; a completed answer is stored whether or not the session
// still exists.
class InterviewSession final : public QObject,
                               public BillingNewDelegate,
                               public std::enable_shared_from_this<InterviewSession> {
    Q_OBJECT
public:
    // Where the interview is in its life (the window's view of it).
    enum class State {
        Loading,   // the metering start was sent
        Metering,  // metering runs; the first token is on its way, the clock runs
        Waiting,   // no first token could be had
        Listening, // recognition and recording run
        Idle,      // metering ended before anything listened
        Stopped,   // metering ended after listening
        Closing,   // the window is being (or has been) closed
    };
    Q_ENUM(State)

    // Each collaborator left empty is the application's shared one.
    struct Collaborators {
        HttpDatas* http = nullptr;
        TimerManager* clock = nullptr;
        qm::Executor* mainQueue = nullptr; // delays, hand-overs to the main thread
        qm::Executor* stopQueue = nullptr; // the stop of recognition and the cancels (the global queue)
        HistoryStore* store = nullptr;
        QMRecorderManager* recorder = nullptr;
        QMAudioRouter* router = nullptr;
        qm::UserDefaults* defaults = nullptr; // the stored languages
        std::optional<QString> speechEndpointBase; // default the speech endpoint setting
        std::optional<qm::SpeechConnectionLimits> speechConnectionLimits; // default the speech client's own
        std::function<double()> now;               // seconds since 1970; default the system clock
        std::optional<double> answerTimeoutSeconds; // default the answer client's own (60 s of silence)
        qm::Executor* answerClock = nullptr;        // times the answers' silences; default the client's own
    };

    static constexpr double savingSeconds = 2.0;
    static constexpr double showMainDelaySeconds = 0.1;
    static constexpr double stopMessageSeconds = 1.5;

    static std::shared_ptr<InterviewSession> create(const AIInterviewModel& model, qint64 historyId,
                                                    const QString& historyFileName);
    static std::shared_ptr<InterviewSession> create(const AIInterviewModel& model, qint64 historyId,
                                                    const QString& historyFileName, Collaborators collaborators);
    ~InterviewSession() override;

    // "%02d:%02d:%02d" of hours, minutes and seconds; hours are not wrapped.
    static QString clockText(qint64 seconds);

    // Sends the metering start and, right after, asks for the "Loading..." HUD.
    void start();
    // The hidden stop button: ends metering while listening; its reply stops the interview.
    void stopTapped();
    // The user's close: "Saving...", everything stopped at once, the final report sent where
    // metering runs, the devices restored; 2 s later the window is to close, 0.1 s after that the
    // main window is to come back. Later calls do nothing.
    void beginClosing();
    // The window was closed by something else (sign-out, expired login): the same local stop,
    // final report and restore as a close, but no main window afterwards.
    void closedByOthers();
    // The backend ended the login (HTTP 401) while the token is still stored: the same stop,
    // final report and restore as `closedByOthers`; `done` runs once the final report has been
    // answered (it carries the token), or at once when there is none to wait for. The login
    // window follows, and closes this window.
    void loginEnded(std::function<void()> done);
    // The window has gone from the screen before its close sequence ended (a second close
    // request): metering replies show nothing any more.
    void windowClosed();
    // The application quits: the recording is finished so the audio file is complete, the final
    // report is sent where metering runs (or is being opened), the running answers are cancelled,
    // and the device routing stays as it is. `done` runs once the final report has been answered
    // (at once when there is none to wait for) and every cancelled answer has been handed to the
    // history; a window closed afterwards changes nothing more.
    void applicationWillQuit(std::function<void()> done = {});
    // The window that told of a history problem goes before the problem passes: `allClear` runs
    // on the main thread, once, when the history has written what it held.
    void handOverHistoryRecovery(std::function<void()> allClear);

    // The question box is sent (its whole text, not empty): the answers shown so far leave the
    // list and one answer is requested for the text.
    void askQuestion(const QString& text);
    // Requests one answer for `text` (from any thread; started on the main thread).
    void requestAnswer(const QString& text);

    // What the window shows.
    State state() const { return state_; }
    bool isTranslating() const { return isTranslating_; }
    bool isClosing() const { return isClosing_; }
    // Closed by something else than its own close sequence (which is then called off).
    bool isClosedByOthers() const { return closedByOthers_; }
    const AIInterviewModel& interviewModel() const { return interviewModel_; }
    qint64 historyId() const { return historyId_; }
    const QString& historyFileName() const { return historyFileName_; }
    std::optional<qint64> useTimeCount() const { return useTimeCount_; }
    qint64 streamID() const { return streamID_; }
    const QList<QMTranslationHistoryDetailsModel>& topArr() const { return topArr_; }
    const std::optional<QMTranslationHistoryDetailsModel>& centerModel() const { return centerModel_; }
    const std::vector<std::shared_ptr<StreamModel>>& streamModels() const { return streamModels_; }
    // The row of an answer in `streamModels`, by identity; -1 when it left the list.
    int answerRow(const StreamModel* model) const;
    // Answer requests whose clients have not completed yet (shown or not).
    int runningAnswerCount() const { return int(runningClients_.size()); }
    // The running recogniser, if any.
    std::shared_ptr<SpeechRecognitionTool> speechTool() const { return speechTool_; }
    AzTokenNewManager* tokenManager() const { return azTokenManager_.get(); }

    // Metering and token reports (the engine's delegates).
    void billingStarted(const QString& consumeID) override;
    void billingStopped(const std::optional<QString>& message) override;
    void tokenLoaded(const AzTokenModel& model);
    void tokenRefreshed(const AzTokenModel& model);
    void tokenFailed(const QVariant& reason);

    // The recogniser's reports, on the main thread.
    void recognitionUpdated(const QString& text);
    void recognitionFinished(const QString& text);
    void translationUpdated(const QString& text, const QString& translation);
    void translationFinished(const QString& text, const QString& translation);
    void recognitionFailed(const QString& message, SpeechRecognitionTool::ErrorKind kind);
    void translationFailed(const QString& message, SpeechRecognitionTool::ErrorKind kind);

signals:
    void stateChanged(InterviewSession::State state);
    // The interview clock shows this many seconds.
    void timeChanged(qint64 seconds);
    // The question box is to be editable exactly when `editable`.
    void editableChanged(bool editable);
    void hudShowRequested(const QString& text);
    void hudShowForDurationRequested(const QString& text, double seconds);
    void hudHideRequested();
    // The utterance being recognised changed: it was present before / is present now.
    void centerModelChanged(bool hadOld, bool hasNew);
    // Rows were added to the transcript (the whole table is to be reloaded).
    void transcriptChanged();
    // Answers were added or removed (the whole table is to be reloaded).
    void answersChanged();
    // The answer in `row` grew.
    void answerUpdated(int row);
    // A final utterance goes into the question box, after a line break.
    void questionBoxAppendRequested(const QString& text);
    // A recognition error ended the interview: "token已失效，请重新开始".
    void tokenExpiredAlertRequested();
    // The speech service could not be reached or kept, even after reconnecting, and that ended
    // the interview.
    void speechServiceAlertRequested();
    // The recording's file could not be created, or stopped taking audio; listening goes on.
    // Once per listening.
    void recordingProblem(const QString& title, const QString& message);
    // The history cannot take the transcript for a while, or at all; listening goes on. Once per
    // spell.
    void historyProblem(const QString& title, const QString& message);
    // Everything the history held through a problem it told of has been written.
    void historyRecovered();
    void closeWindowRequested();
    void showMainWindowRequested();

private:
    InterviewSession(const AIInterviewModel& model, qint64 historyId, const QString& historyFileName,
                     Collaborators collaborators);

    bool onOwnerThread() const;
    void onMain(std::function<void()> fn);
    void setState(State state);
    void setTranslating(bool translating);
    void setCenterModel(std::optional<QMTranslationHistoryDetailsModel> model);
    qint64 nowSeconds() const;
    bool isAutomatic() const { return interviewModel_.antoAnswerType == 0; }
    bool isRecogniseOnly() const { return interviewModel_.modelType == 1; }

    void startTokenAndClock();
    void clockTicked(qint64 seconds);
    void startListening(const AzTokenModel& model);
    void partialResult(const QString& text, const QString& translation);
    void finalResult(const QString& text, const QString& translation);
    void recognitionError(const QString& logPrefix, const QString& message, SpeechRecognitionTool::ErrorKind kind);

    // Ends metering with the final report, once, while it runs.
    void sendFinalReport();
    // Stops the clock and the token refresh here, then recognition with recording and every
    // running answer on the stop queue; `completion` follows on the main thread.
    void stopSession(std::function<void()> completion);
    void endSession(); // the local stop and the final report of a close
    void billingEnded(const std::optional<QString>& message);

    void startAnswerStream(const std::shared_ptr<StreamModel>& model, const std::shared_ptr<StreamingClient>& client);
    void answerFinished(const StreamModel* model);

    Collaborators c_;
    std::thread::id ownerThread_;

    qint64 historyId_ = 0;
    QString historyFileName_;
    AIInterviewModel interviewModel_;
    std::optional<LanguageListModel> langModel1_;
    std::optional<LanguageListModel> langModel2_;
    std::optional<LanguageListModel> langSpeechModel_;

    std::unique_ptr<BillingNewManager> billingManager_;
    std::unique_ptr<AzTokenNewManager> azTokenManager_;
    std::shared_ptr<SpeechRecognitionTool> speechTool_;

    State state_ = State::Loading;
    bool isTranslating_ = false;
    bool isClosing_ = false;
    bool closedByOthers_ = false;
    bool meteringRunning_ = false;  // started and not ended
    bool finalReportSent_ = false;
    bool showEndMessage_ = false;   // the final report was asked for while listening
    bool everListened_ = false;
    bool stopBegun_ = false;
    bool windowClosed_ = false;
    bool quitting_ = false;
    bool clockOwned_ = false;       // this session started the shared clock and has not stopped it

    std::optional<qint64> useTimeCount_;
    qint64 streamID_ = 0;
    QList<QMTranslationHistoryDetailsModel> topArr_;
    std::optional<QMTranslationHistoryDetailsModel> centerModel_;
    std::vector<std::shared_ptr<StreamModel>> streamModels_;
    // Every answer client until its completion, shown or not: a client cancels its answer when
    // released, and the stop cancels all of them.
    std::vector<std::shared_ptr<StreamingClient>> runningClients_;

    std::vector<std::shared_ptr<qm::WorkItem>> closeTimers_;
    // What waits for the final report's answer while the application quits or the login ends.
    std::vector<std::function<void()>> quitWaiters_;
    // What waits, while the application quits, for the last running answer to be handed over.
    std::vector<std::function<void()>> answerWaiters_;
};
