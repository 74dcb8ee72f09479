#pragma once

#include "app/Main/BaseViewController.h"
#include "app/Page/AIInterviewPages/InterviewSession.h"
#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSplitter;
class QTextEdit;
class TranscriptTableView;
namespace qm {
class AlertPresenter;
class Clipboard;
class Executor;
} // namespace qm

// The floating live interview window ("面试助攻", 1000 x 700): the interview clock and the two
// mode labels at the top, the pin, and two panes (the transcript and the answers) either in a
// split view (automatic answers) or around a question box (answers on request). It owns the
// interview's `InterviewSession` and turns its changes into views; the user's actions go back to
// the session. Ctrl+K sends the question box, caught before the box treats it as an edit key.
//
// Main thread only. A top-level window of its own (or the content of one); it stays on top while
// pinned. Only one runs at a time: `showInterview` raises the running one instead of opening a
// second. Closing with the window's close button runs the session's close sequence ("Saving...",
// 2 s) before the window goes; a close by anything else (sign-out, an expired login) stops the
// interview at once. The window deletes itself once closed.
class AIInterviewDetailController : public BaseViewController {
    Q_OBJECT
public:
    // The progress HUD and toasts the window asks for (the application's shared HUD by default).
    struct Hud {
        std::function<void(const QString&)> show;
        std::function<void(const QString&, double seconds)> showForDuration;
        std::function<void()> hide;
        std::function<void(const QString&)> toast;
    };
    struct Collaborators {
        InterviewSession::Collaborators session;
        qm::Executor* main = nullptr;           // delays of the window (the main queue by default)
        qm::AlertPresenter* alerts = nullptr;   // the shared presenter by default
        qm::Clipboard* clipboard = nullptr;     // where a row's copied text goes (the desktop's by default)
        Hud hud;
    };

    static const QString windowTitleText; // "面试助攻"
    // What the alert says when the speech service could not be reached or kept.
    static const QString speechServiceFailedText; // "语音服务连接中断，请检查网络后重新开始"
    // The toast that takes back the history's alert once what it held has been written.
    static const QString historyRecoveredText; // "历史记录已恢复，暂存的内容已写入"
    static constexpr int windowWidth = 1000;
    static constexpr int windowHeight = 700;
    // The window's background: 0x1D1E1F at opacity 0.7.
    static QColor windowBackgroundColor();
    // Where a window whose content wants `content` goes on a screen whose free area is `area`,
    // given the window manager's `frame`: the content rectangle, as large as wanted where it fits
    // (smaller where not), the frame around it wholly inside `area` and centred in it.
    static QRect placement(QSize content, QMargins frame, QRect area);

    AIInterviewDetailController(const AIInterviewModel& model, qint64 historyId, const QString& historyFileName,
                                QWidget* parent = nullptr);
    AIInterviewDetailController(const AIInterviewModel& model, qint64 historyId, const QString& historyFileName,
                                Collaborators collaborators, QWidget* parent = nullptr);
    ~AIInterviewDetailController() override;

    // What the start page calls: opens the live window for a stored interview (pinned on top,
    // 1000 x 700 centred on the main window's screen and shrunk to fit a smaller one, the main
    // window ordered out) and starts it; with an interview already running,
    // raises that window instead and returns it.
    static AIInterviewDetailController* showInterview(const AIInterviewModel& model, qint64 historyId,
                                                      const QString& historyFileName, QWidget* mainWindow);
    // The same with the window's collaborators given (tests).
    static AIInterviewDetailController* showInterview(const AIInterviewModel& model, qint64 historyId,
                                                      const QString& historyFileName, QWidget* mainWindow,
                                                      Collaborators collaborators);
    // The running interview's window, if any.
    static AIInterviewDetailController* running();
    // Brings the running interview's window to the front; false when none runs.
    static bool raiseRunning();

    // The application's main window, brought back 0.1 s after this window closes.
    QPointer<QWidget> mainWindow;

    InterviewSession& session() const { return *session_; }
    int fontSize() const { return fontSize_; }
    bool isTop() const { return isTop_; }
    int sequenceType() const;
    bool isQuestionBoxArrangement() const;

    // Actions.
    void stopTapped();
    void beginClosing();
    void aiResponseTapped();
    void togglePinned();
    void updatePinTip(bool entered);

    // Views (for the window's tests and screenshots).
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* audioModeLab() const { return audioModeLab_; }
    QLabel* answerModeLab() const { return answerModeLab_; }
    QLabel* commonkLab() const { return commonkLab_; }
    QLabel* topImg() const { return topImg_; }
    QLabel* tipLab() const { return tipLab_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* aiResponseButton() const { return aiResponseButton_; }
    QSplitter* splitView() const { return splitView_; }
    QWidget* topView() const { return topView_; }
    QWidget* bottomView() const { return bottomView_; }
    QWidget* textScrollView() const { return textScrollView_; }
    QTextEdit* textView() const { return textView_; }
    TranscriptTableView* topTableView() const { return topTableView_; }
    TranscriptTableView* bottomTableView() const { return bottomTableView_; }
    QPushButton* topScrollToBottomButton() const { return topScrollToBottomButton_; }
    QPushButton* bottomScrollToBottomButton() const { return bottomScrollToBottomButton_; }

    // What a row shows now (the tables' delegates measure and paint it).
    std::optional<TranscriptRow> transcriptRow(int row) const;
    std::optional<TranscriptRow> answerRow(int row) const;

    // A growing answer's row is measured at most once per frame of this many milliseconds: the
    // pieces that arrive within one frame are shown together.
    static constexpr int answerFrameMs = 16;
    // Answer rows that grew and wait for the end of the frame to be shown.
    bool answerRowsPending() const { return !pendingAnswerRows_.empty(); }

protected:
    void setupUI() override;
    void setupConstraints() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectSession();
    void layoutViews();
    void reloadTopTable();
    void reloadBottomTable();
    void refreshCenterRow(bool hadOld, bool hasNew);
    void refreshAnswerRow(int row);
    void refreshPendingAnswerRows();
    // While closing: shows the row of an answer that the close cut, with its mark.
    void showCutAnswer(int row);
    void closeWindowAndShowMain();
    void appendToQuestionBox(const QString& text);
    void showTokenExpiredAlert();
    void showSpeechServiceAlert();
    bool handleCloseRequest(QEvent* event);
    // What the window's alerts belong to: they block no window and go when it goes.
    QObject* alertOwner();
    void dismissAlerts();
    void installKeyMonitor();
    void removeKeyMonitor();

    Collaborators c_;
    std::shared_ptr<InterviewSession> session_;
    int fontSize_ = 14;
    bool isTop_ = true;
    bool keyMonitorInstalled_ = false;
    bool dividerPlaced_ = false;
    int measuredFinalRows_ = 0; // transcript rows measured as final
    QPointer<QWidget> watchedWindow_;
    QPointer<QObject> alertOwner_;
    QPointer<QObject> historyAlertOwner_; // within `alertOwner_`
    // A history problem told on this window and not yet passed: whether its alert reached the
    // screen (an alert waiting behind another may go unseen). Its all-clear follows only then,
    // on the main window once this window has gone.
    struct HistoryNotice {
        bool shown = false;
    };
    std::shared_ptr<HistoryNotice> historyNotice_;

    QLabel* timeLabel_ = nullptr;
    QLabel* audioModeLab_ = nullptr;
    QLabel* answerModeLab_ = nullptr;
    QLabel* commonkLab_ = nullptr;
    QLabel* topImg_ = nullptr;
    QLabel* tipLab_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* aiResponseButton_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QWidget* topView_ = nullptr;
    QWidget* bottomView_ = nullptr;
    QWidget* textScrollView_ = nullptr;
    QTextEdit* textView_ = nullptr;
    TranscriptTableView* topTableView_ = nullptr;
    TranscriptTableView* bottomTableView_ = nullptr;
    QPushButton* topScrollToBottomButton_ = nullptr;
    QPushButton* bottomScrollToBottomButton_ = nullptr;
    // Where the user's caret last stood at the end of the question box, kept there as phrases are
    // added after it (moved along by the user's own typing there). The box follows the newest
    // text only while the caret is there: a caret taken to an earlier line stays in sight.
    QTextCursor boxEnd_;
    bool appendingToBox_ = false;
    // Answer rows that grew since they were last measured, and when that was.
    std::vector<int> pendingAnswerRows_;
    QTimer answerFrameTimer_;
    QElapsedTimer lastAnswerRefresh_;
};
