#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"

#include "app/Engine/StreamModel.h"
#include "app/Engine/StreamingClient.h"
#include "app/Main/QuitSequence.h"
#include "app/Main/WindowMenu.h"
#include "app/Page/AIInterviewPages/TranscriptTableModel.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/ShownText.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

using qm::Log;

const QString AIInterviewDetailController::windowTitleText = QStringLiteral("面试助攻");
const QString AIInterviewDetailController::speechServiceFailedText =
    QStringLiteral("语音服务连接中断，请检查网络后重新开始");
const QString AIInterviewDetailController::historyRecoveredText = QStringLiteral("历史记录已恢复，暂存的内容已写入");

namespace {

QPointer<AIInterviewDetailController>& runningWindow()
{
    static QPointer<AIInterviewDetailController> window;
    return window;
}

QLabel* makeModeLabel(const QString& text, int size, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(size));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, themeColor());
    label->setPalette(p);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QPushButton* makeActionButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFont(systemFont(14));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0, 0, 0, 89); color: white; border: 0; "
                                         "border-radius: 5px; }"));
    return button;
}

QWidget* makePane(QWidget* parent)
{
    auto* pane = new QFrame(parent);
    pane->setObjectName(QStringLiteral("pane"));
    pane->setStyleSheet(QStringLiteral("QFrame#pane { border: 1px solid #555555; border-radius: 10px; }"));
    return pane;
}

QPushButton* makeScrollButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setIcon(qm::Images::icon(QStringLiteral("interview_down")));
    button->setIconSize(QSize(30, 30));
    button->setFixedSize(30, 30);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 0; }"));
    button->hide();
    return button;
}

// Ctrl + K, whatever other modifiers are held.
bool isSendKey(const QKeyEvent* key)
{
    return (key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_K;
}

} // namespace

AIInterviewDetailController::AIInterviewDetailController(const AIInterviewModel& model, qint64 historyId,
                                                         const QString& historyFileName, QWidget* parent)
    : AIInterviewDetailController(model, historyId, historyFileName, Collaborators{}, parent)
{
}

AIInterviewDetailController::AIInterviewDetailController(const AIInterviewModel& model, qint64 historyId,
                                                         const QString& historyFileName, Collaborators collaborators,
                                                         QWidget* parent)
    : BaseViewController(collaborators.main ? *collaborators.main : qm::MainQueue::shared(), parent),
      c_(std::move(collaborators))
{
    if (!c_.main)
        c_.main = &qm::MainQueue::shared();
    if (!c_.alerts)
        c_.alerts = &qm::AlertPresenter::shared();
    if (!c_.hud.show)
        c_.hud.show = [](const QString& text) { HUD::shared().show(text); };
    if (!c_.hud.showForDuration)
        c_.hud.showForDuration = [](const QString& text, double seconds) { HUD::shared().showForDuration(text, seconds); };
    if (!c_.hud.hide)
        c_.hud.hide = [] { HUD::shared().hide(); };
    if (!c_.hud.toast)
        c_.hud.toast = [](const QString& text) { ProgressHUD::shared().showToast(text); };
    if (!c_.session.mainQueue)
        c_.session.mainQueue = c_.main;

    session_ = InterviewSession::create(model, historyId, historyFileName, c_.session);
    fontSize_ = int(model.answerFontSize);
    answerFrameTimer_.setSingleShot(true);
    answerFrameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&answerFrameTimer_, &QTimer::timeout, this, &AIInterviewDetailController::refreshPendingAnswerRows);

    timeLabel_ = new QLabel(QStringLiteral("00:00:00"), this);
    timeLabel_->setFont(systemFont(14));
    QPalette white = timeLabel_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    timeLabel_->setPalette(white);
    aiResponseButton_ = makeActionButton(QStringLiteral("回答"), this);
    aiResponseButton_->hide();
    textScrollView_ = new QWidget(this);
    textScrollView_->hide();

    if (!parent) {
        setWindowTitle(windowTitleText);
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Before the native window exists: X11 gives a window its visual (with or without alpha)
        // when it is made, and a window made opaque and switched to translucent later paints black
        // once its flags change.
        setAttribute(Qt::WA_TranslucentBackground);
        resize(windowWidth, windowHeight);
        WindowMenu::markAsApplicationWindow(this);
    }
    if (!runningWindow())
        runningWindow() = this;
    if (runningWindow() == this)
        qm::WindowRegistry::shared().setInterviewWindow(window(), [this] { return alertOwner(); });
    // A quit finishes the recording and closes the order before the windows close; without an
    // ordered quit (a test's plain application) the last moment is `aboutToQuit`.
    if (QuitSequence* quit = QuitSequence::installed()) {
        quit->add(this, [weak = std::weak_ptr<InterviewSession>(session_)](QuitSequence::Done done) {
            if (auto session = weak.lock())
                session->applicationWillQuit(std::move(done));
            else
                done();
        });
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { session_->applicationWillQuit(); });
    connectSession();
}

AIInterviewDetailController::~AIInterviewDetailController()
{
    removeKeyMonitor();
    if (qm::WindowRegistry::shared().interviewWindow() == window())
        qm::WindowRegistry::shared().setInterviewWindow(nullptr);
    if (!session_->isClosing())
        session_->closedByOthers(); // released without a close: nothing may keep running
    // The user saw that the history could not be written: the all-clear comes when it passes,
    // wherever the user is then.
    if (historyNotice_ && historyNotice_->shown)
        session_->handOverHistoryRecovery([toast = c_.hud.toast] { toast(historyRecoveredText); });
}

AIInterviewDetailController* AIInterviewDetailController::running()
{
    return runningWindow().data();
}

bool AIInterviewDetailController::raiseRunning()
{
    AIInterviewDetailController* window = running();
    if (!window)
        return false;
    QWidget* top = window->window();
    top->show();
    top->raise();
    top->activateWindow();
    return true;
}

AIInterviewDetailController* AIInterviewDetailController::showInterview(const AIInterviewModel& model, qint64 historyId,
                                                                        const QString& historyFileName,
                                                                        QWidget* mainWindow)
{
    return showInterview(model, historyId, historyFileName, mainWindow, Collaborators{});
}

AIInterviewDetailController* AIInterviewDetailController::showInterview(const AIInterviewModel& model, qint64 historyId,
                                                                        const QString& historyFileName,
                                                                        QWidget* mainWindow, Collaborators collaborators)
{
    if (raiseRunning())
        return running();
    auto* window = new AIInterviewDetailController(model, historyId, historyFileName, std::move(collaborators));
    window->mainWindow = mainWindow;
    // Centred on the screen the user works on, wholly inside its free area. The window manager's
    // frame is not known before the window is shown; the main window's frame is the same kind.
    QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QMargins frame;
        if (mainWindow && mainWindow->isVisible()) {
            const QRect outer = mainWindow->frameGeometry();
            const QRect inner = mainWindow->geometry();
            frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        }
        window->setGeometry(placement(QSize(windowWidth, windowHeight), frame, screen->availableGeometry()));
    }
    window->show();
    window->raise();
    window->activateWindow();
    if (mainWindow)
        mainWindow->hide();
    return window;
}

QColor AIInterviewDetailController::windowBackgroundColor()
{
    return colorFromHex(0x1D1E1F, 0.7);
}

QRect AIInterviewDetailController::placement(QSize content, QMargins frame, QRect area)
{
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = content.boundedTo(room).expandedTo(QSize(1, 1));
    const QSize outer = size.grownBy(frame);
    const QPoint topLeft(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    return QRect(topLeft + QPoint(frame.left(), frame.top()), size);
}

int AIInterviewDetailController::sequenceType() const
{
    return int(session_->interviewModel().sequenceType);
}

bool AIInterviewDetailController::isQuestionBoxArrangement() const
{
    return session_->interviewModel().antoAnswerType == 1;
}

// ---- the session's changes ------------------------------------------------------------------

void AIInterviewDetailController::connectSession()
{
    InterviewSession* s = session_.get();
    connect(s, &InterviewSession::timeChanged, this,
            [this](qint64 seconds) { timeLabel_->setText(InterviewSession::clockText(seconds)); });
    connect(s, &InterviewSession::editableChanged, this, [this](bool editable) {
        if (textView_)
            textView_->setReadOnly(!editable);
    });
    connect(s, &InterviewSession::hudShowRequested, this, [this](const QString& t) { c_.hud.show(t); });
    connect(s, &InterviewSession::hudShowForDurationRequested, this,
            [this](const QString& t, double seconds) { c_.hud.showForDuration(t, seconds); });
    connect(s, &InterviewSession::hudHideRequested, this, [this] { c_.hud.hide(); });
    connect(s, &InterviewSession::centerModelChanged, this, &AIInterviewDetailController::refreshCenterRow);
    connect(s, &InterviewSession::transcriptChanged, this, &AIInterviewDetailController::reloadTopTable);
    connect(s, &InterviewSession::answersChanged, this, &AIInterviewDetailController::reloadBottomTable);
    connect(s, &InterviewSession::answerUpdated, this, &AIInterviewDetailController::refreshAnswerRow);
    connect(s, &InterviewSession::questionBoxAppendRequested, this, &AIInterviewDetailController::appendToQuestionBox);
    connect(s, &InterviewSession::tokenExpiredAlertRequested, this, &AIInterviewDetailController::showTokenExpiredAlert);
    connect(s, &InterviewSession::speechServiceAlertRequested, this, &AIInterviewDetailController::showSpeechServiceAlert);
    // What cannot be kept of the interview is said on its window; the interview goes on. A history
    // problem that passes takes its alert back and says so briefly.
    const auto showProblem = [this](QObject* owner, const QString& title, const QString& message,
                                    std::function<void()> shown = {}) {
        qm::Alert alert;
        alert.messageText = title;
        alert.informativeText = message;
        alert.buttons = {QStringLiteral("确定")};
        alert.warning = true;
        alert.owner = owner;
        alert.shown = std::move(shown);
        c_.alerts->present(alert);
    };
    connect(s, &InterviewSession::recordingProblem, this, [this, showProblem](const QString& title, const QString& message) {
        showProblem(alertOwner(), title, message);
    });
    connect(s, &InterviewSession::historyProblem, this, [this, showProblem](const QString& title, const QString& message) {
        if (!historyAlertOwner_)
            historyAlertOwner_ = new QObject(alertOwner());
        if (!historyNotice_)
            historyNotice_ = std::make_shared<HistoryNotice>();
        showProblem(historyAlertOwner_, title, message, [notice = historyNotice_] { notice->shown = true; });
    });
    connect(s, &InterviewSession::historyRecovered, this, [this] {
        const auto notice = std::exchange(historyNotice_, nullptr);
        delete historyAlertOwner_.data(); // shown or still waiting its turn
        // An all-clear for a problem the user never saw would only puzzle.
        if (notice && notice->shown)
            c_.hud.toast(historyRecoveredText);
    });
    connect(s, &InterviewSession::stateChanged, this, [this](InterviewSession::State state) {
        if (state != InterviewSession::State::Closing)
            return;
        // From now on the tables stay as they are.
        if (topTableView_)
            topTableView_->setFrozen(true);
        if (bottomTableView_)
            bottomTableView_->setFrozen(true);
    });
    connect(s, &InterviewSession::closeWindowRequested, this, [this] {
        if (QWidget* top = window())
            top->close();
    });
    connect(s, &InterviewSession::showMainWindowRequested, this, &AIInterviewDetailController::closeWindowAndShowMain);
}

void AIInterviewDetailController::closeWindowAndShowMain()
{
    if (mainWindow) {
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
    }
    if (runningWindow() == this)
        runningWindow() = nullptr;
    window()->deleteLater();
}

void AIInterviewDetailController::showTokenExpiredAlert()
{
    if (!isVisible())
        return;
    qm::Alert alert;
    alert.messageText = QStringLiteral("错误");
    alert.informativeText = QStringLiteral("token已失效，请重新开始");
    alert.buttons = {QStringLiteral("确定")};
    alert.warning = true;
    alert.owner = alertOwner();
    c_.alerts->present(alert);
}

void AIInterviewDetailController::showSpeechServiceAlert()
{
    if (!isVisible())
        return;
    qm::Alert alert;
    alert.messageText = QStringLiteral("错误");
    alert.informativeText = speechServiceFailedText;
    alert.buttons = {QStringLiteral("确定")};
    alert.warning = true;
    alert.owner = alertOwner();
    c_.alerts->present(alert);
}

QObject* AIInterviewDetailController::alertOwner()
{
    if (!alertOwner_)
        alertOwner_ = new QObject(this);
    return alertOwner_;
}

void AIInterviewDetailController::dismissAlerts()
{
    delete alertOwner_.data(); // and the history's, which it holds
}

// ---- building -------------------------------------------------------------------------------

void AIInterviewDetailController::setupUI()
{
    setAutoFillBackground(false); // the window's dark translucent background shows through
    if (isWindow())
        setAttribute(Qt::WA_TranslucentBackground);

    topImg_ = new QLabel(this);
    topImg_->setPixmap(qm::Images::pixmap(QStringLiteral("translate_up"), QSize(26, 26)));
    topImg_->setFixedSize(26, 26);
    topImg_->setScaledContents(true);
    qm::ClickRecognizer::attach(topImg_, [this] { togglePinned(); });
    topImg_->installEventFilter(this);
    tipLab_ = new QLabel(this);
    tipLab_->setFont(systemFont14());
    tipLab_->setAlignment(Qt::AlignCenter);
    QPalette tipPalette = tipLab_->palette();
    tipPalette.setColor(QPalette::WindowText, QColor(15, 227, 189));
    tipLab_->setPalette(tipPalette);
    tipLab_->hide();
    startButton_ = makeActionButton(QStringLiteral("停止"), this);
    connect(startButton_, &QPushButton::clicked, this, &AIInterviewDetailController::stopTapped);
    startButton_->hide();

    topView_ = makePane(this);
    bottomView_ = makePane(this);
    topTableView_ = new TranscriptTableView(
        [this] { return int(session_->topArr().size()) + (session_->centerModel() ? 1 : 0); },
        [this](int row) { return transcriptRow(row); });
    bottomTableView_ = new TranscriptTableView([this] { return int(session_->streamModels().size()); },
                                               [this](int row) { return answerRow(row); });
    topTableView_->setClipboard(c_.clipboard);
    bottomTableView_->setClipboard(c_.clipboard);

    const bool questionBox = isQuestionBoxArrangement();
    if (questionBox) {
        topTableView_->setParent(sequenceType() == 0 ? topView_ : bottomView_);
        bottomTableView_->setParent(sequenceType() == 0 ? bottomView_ : topView_);
    } else {
        splitView_ = new QSplitter(Qt::Vertical, this);
        splitView_->setHandleWidth(9);
        splitView_->setChildrenCollapsible(false);
        if (sequenceType() == 1) {
            splitView_->addWidget(bottomView_);
            splitView_->addWidget(topView_);
        } else {
            splitView_->addWidget(topView_);
            splitView_->addWidget(bottomView_);
        }
        topTableView_->setParent(topView_);
        bottomTableView_->setParent(bottomView_);
        // The divider stays between 100 and 500 from the top.
        QWidget* first = splitView_->widget(0);
        first->setMinimumHeight(100);
        first->setMaximumHeight(500);
    }

    if (questionBox) {
        textView_ = new QTextEdit(textScrollView_);
        textView_->setFont(systemFont(fontSize_));
        textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        textView_->setAcceptRichText(false);
        textView_->setReadOnly(true);
        textView_->document()->setDocumentMargin(4);
        textView_->setStyleSheet(QStringLiteral("QTextEdit { color: white; background: transparent; "
                                                "border: 1px solid #555555; border-radius: 10px; padding: 2px; }"));
        boxEnd_ = QTextCursor(textView_->document());
        connect(textView_, &QTextEdit::cursorPositionChanged, this, [this] {
            // The user put the caret at the very end: the box follows from there.
            if (!appendingToBox_ && textView_->textCursor().atEnd())
                boxEnd_.setPosition(textView_->textCursor().position());
        });
        auto* boxLayout = new QVBoxLayout(textScrollView_);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(textView_);
        textScrollView_->show();
        connect(aiResponseButton_, &QPushButton::clicked, this, &AIInterviewDetailController::aiResponseTapped);
        aiResponseButton_->show();
        aiResponseButton_->raise();
        commonkLab_ = makeModeLabel(QStringLiteral("Ctrl + K"), 11, this);
    }

    const auto& settings = session_->interviewModel();
    audioModeLab_ = makeModeLabel(settings.deviceType == 0 ? QStringLiteral("音频：麦克风声音")
                                                           : QStringLiteral("音频：系统声音"),
                                  14, this);
    answerModeLab_ = makeModeLabel(settings.antoAnswerType == 0 ? QStringLiteral("回答模式：自动模式")
                                                                : QStringLiteral("回答模式：手动模式"),
                                   14, this);

    // Each scroll-to-bottom button lies over the pane that shows its table.
    topScrollToBottomButton_ = makeScrollButton(topTableView_->parentWidget());
    bottomScrollToBottomButton_ = makeScrollButton(bottomTableView_->parentWidget());
    topTableView_->setScrollToBottomButton(topScrollToBottomButton_);
    bottomTableView_->setScrollToBottomButton(bottomScrollToBottomButton_);
    topImg_->raise();
}

void AIInterviewDetailController::setupConstraints()
{
    tipLab_->hide();
    layoutViews();
}

void AIInterviewDetailController::layoutViews()
{
    if (!isLoaded())
        return;
    const int w = width();
    const int h = height();
    timeLabel_->adjustSize();
    timeLabel_->move(16, 16);
    const int midY = timeLabel_->geometry().center().y();
    auto placeCentred = [midY](QWidget* v, int x) {
        v->adjustSize();
        v->move(x, midY - v->height() / 2);
    };
    placeCentred(audioModeLab_, timeLabel_->geometry().right() + 1 + 60);
    placeCentred(answerModeLab_, audioModeLab_->geometry().right() + 1 + 60);
    topImg_->move(w - 50 - 26, midY - 13);
    tipLab_->adjustSize();
    tipLab_->move(topImg_->x() - 2 - tipLab_->width(), midY - tipLab_->height() / 2);
    startButton_->setGeometry(topImg_->x() - 30 - 50, midY - 15, 50, 30);

    const int top = timeLabel_->geometry().bottom() + 1 + 11;
    if (isQuestionBoxArrangement()) {
        const int quarter = h / 4;
        topView_->setGeometry(16, top, w - 32, quarter);
        textScrollView_->setGeometry(16, topView_->geometry().bottom() + 1 + 23, w - 32, quarter);
        const int lowerTop = textScrollView_->geometry().bottom() + 1 + 23;
        bottomView_->setGeometry(16, lowerTop, w - 32, std::max(h - 16 - lowerTop, 0));
        for (QWidget* pane : {topView_, bottomView_}) {
            for (auto* table : pane->findChildren<TranscriptTableView*>(Qt::FindDirectChildrenOnly))
                table->setGeometry(-2, -2, pane->width() + 4, pane->height() + 4);
        }
        commonkLab_->adjustSize();
        commonkLab_->move(w - 23 - commonkLab_->width(), textScrollView_->geometry().bottom() + 1 - 11 - commonkLab_->height());
        // Centred on the hint, but never over the box's right edge: "Ctrl + K" is narrower than
        // the hint the layout was drawn for.
        const int buttonX = std::min(commonkLab_->geometry().center().x() - 75 / 2,
                                     textScrollView_->geometry().right() + 1 - 10 - 75);
        aiResponseButton_->setGeometry(buttonX, commonkLab_->y() - 7 - 35, 75, 35);
        aiResponseButton_->raise();
        commonkLab_->raise();
    } else {
        splitView_->setGeometry(16, top, w - 32, std::max(h - 16 - top, 0));
        if (!dividerPlaced_) {
            // The first (upper) pane starts 200 high.
            dividerPlaced_ = true;
            splitView_->setSizes({200, std::max(splitView_->height() - 200 - splitView_->handleWidth(), 1)});
        }
        for (QWidget* pane : {topView_, bottomView_}) {
            for (auto* table : pane->findChildren<TranscriptTableView*>(Qt::FindDirectChildrenOnly))
                table->setGeometry(4, 4, std::max(pane->width() - 8, 0), std::max(pane->height() - 8, 0));
        }
    }
    for (QPushButton* button : {topScrollToBottomButton_, bottomScrollToBottomButton_}) {
        QWidget* pane = button->parentWidget();
        button->move(pane->width() - 10 - 30, pane->height() - 10 - 30);
        button->raise();
    }
}

void AIInterviewDetailController::resizeEvent(QResizeEvent* event)
{
    BaseViewController::resizeEvent(event);
    layoutViews();
}

void AIInterviewDetailController::paintEvent(QPaintEvent*)
{
    // The floating window's dark translucent background.
    QPainter painter(this);
    painter.fillRect(rect(), windowBackgroundColor());
}

bool AIInterviewDetailController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == topImg_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        updatePinTip(event->type() == QEvent::Enter);
        return false;
    }
    if (watched == splitView_ && event->type() == QEvent::Resize)
        return false;
    if (event->type() == QEvent::Close && watched == watchedWindow_.data())
        return handleCloseRequest(event);
    if (keyMonitorInstalled_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        if (!isSendKey(key) || !target || target->window() != window())
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Claimed as a key of ours, so that no shortcut takes it; the key press follows.
            key->accept();
            return true;
        }
        aiResponseTapped();
        return true; // the question box never sees it
    }
    return BaseViewController::eventFilter(watched, event);
}

// ---- showing and closing -----------------------------------------------------------------------

void AIInterviewDetailController::showEvent(QShowEvent* event)
{
    BaseViewController::showEvent(event);
    if (!watchedWindow_) {
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
        session_->start();
    }
    if (isQuestionBoxArrangement())
        installKeyMonitor();
    layoutViews();
}

void AIInterviewDetailController::hideEvent(QHideEvent* event)
{
    removeKeyMonitor();
    BaseViewController::hideEvent(event);
}

void AIInterviewDetailController::installKeyMonitor()
{
    if (keyMonitorInstalled_)
        return;
    qApp->installEventFilter(this);
    keyMonitorInstalled_ = true;
}

void AIInterviewDetailController::removeKeyMonitor()
{
    if (!keyMonitorInstalled_)
        return;
    qApp->removeEventFilter(this);
    keyMonitorInstalled_ = false;
}

bool AIInterviewDetailController::handleCloseRequest(QEvent* event)
{
    auto* close = static_cast<QCloseEvent*>(event);
    if (session_->isClosing()) {
        // The close sequence's own close, or a second request during "Saving...".
        session_->windowClosed();
        close->accept();
        if (session_->isClosedByOthers()) {
            // The sequence that would let the window go was called off (an expired login).
            if (runningWindow() == this)
                runningWindow() = nullptr;
            window()->deleteLater();
        }
        return false;
    }
    if (close->spontaneous()) {
        // The window's close button: the close sequence first; the window goes 2 s later.
        close->ignore();
        beginClosing();
        return true;
    }
    // Closed by something else (sign-out, an expired login): stop at once, and go.
    dismissAlerts();
    session_->closedByOthers();
    if (runningWindow() == this)
        runningWindow() = nullptr;
    close->accept();
    window()->deleteLater();
    return false;
}

void AIInterviewDetailController::beginClosing()
{
    // The interview ends with its window: nothing said about it stays up.
    dismissAlerts();
    if (topTableView_)
        topTableView_->setFrozen(true);
    if (bottomTableView_)
        bottomTableView_->setFrozen(true);
    session_->beginClosing();
}

void AIInterviewDetailController::stopTapped()
{
    session_->stopTapped();
}

// ---- the question box and the pin -------------------------------------------------------------

void AIInterviewDetailController::aiResponseTapped()
{
    const QString text = textView_ ? textView_->toPlainText() : QString();
    if (text.isEmpty()) {
        c_.hud.toast(QStringLiteral("请输入文本"));
        return;
    }
    session_->askQuestion(text);
    textView_->clear();
}

void AIInterviewDetailController::appendToQuestionBox(const QString& text)
{
    if (!textView_)
        return;
    // Only the end changes: what the user is typing or has selected stays where it is, and the
    // cost of a phrase does not grow with the box.
    QScrollBar* bar = textView_->verticalScrollBar();
    const int scrolled = bar->value();
    const QTextCursor user = textView_->textCursor();
    const int anchor = user.anchor();
    const int position = user.position();
    const int end = boxEnd_.position();
    // As the tables: follow the newest text while at the bottom, and besides only while the caret
    // stays at the end where the user left it (typing there moves the mark along with it), not
    // when it was taken to an earlier line.
    const bool caretAtEnd = position == end || user.atEnd();
    const bool following = bar->maximum() - bar->value() <= TranscriptTableView::followTolerance && caretAtEnd;

    appendingToBox_ = true;
    // A phrase goes in as its transcript row shows it: a very long one cut, since the box lays
    // out a run without a break in time that grows with the square of its length.
    QTextCursor last(textView_->document());
    last.movePosition(QTextCursor::End);
    last.insertText(QLatin1Char('\n') + ShownText::of(text));

    const QTextCursor moved = textView_->textCursor();
    if (moved.anchor() != anchor || moved.position() != position) {
        // A cursor at the very end is carried along by the insertion: put it back.
        QTextCursor back = moved;
        back.setPosition(anchor);
        back.setPosition(position, QTextCursor::KeepAnchor);
        textView_->setTextCursor(back);
    }
    if (boxEnd_.position() != end)
        boxEnd_.setPosition(end); // carried along too
    appendingToBox_ = false;
    bar->setValue(following ? bar->maximum() : scrolled);
}

void AIInterviewDetailController::togglePinned()
{
    isTop_ = !isTop_;
    topImg_->setPixmap(qm::Images::pixmap(isTop_ ? QStringLiteral("translate_up") : QStringLiteral("translate_up1"),
                                          QSize(26, 26)));
    // The pointer is still on the pin after the click: its tip names what the next click does.
    tipLab_->setText(isTop_ ? QStringLiteral("取消置顶") : QStringLiteral("置顶"));
    QWidget* top = window();
    if (!top)
        return;
    Qt::WindowFlags flags = top->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, isTop_);
    if (QWindow* handle = top->windowHandle()) {
        // Switched in place on the native window: QWidget::setWindowFlags would hide the window
        // and make a new native one, losing its place and, on X11, what it shows.
        top->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    top->setWindowFlags(flags); // no native window yet: nothing on screen to keep
}

void AIInterviewDetailController::updatePinTip(bool entered)
{
    tipLab_->setText(isTop_ ? QStringLiteral("取消置顶") : QStringLiteral("置顶"));
    tipLab_->setVisible(entered);
    layoutViews();
}

// ---- the tables ---------------------------------------------------------------------------------

std::optional<TranscriptRow> AIInterviewDetailController::transcriptRow(int row) const
{
    const auto& rows = session_->topArr();
    const QMTranslationHistoryDetailsModel* model = nullptr;
    if (row >= 0 && row < rows.size())
        model = &rows.at(row);
    else if (session_->centerModel())
        model = &*session_->centerModel();
    if (!model)
        return std::nullopt;
    TranscriptRow shown;
    shown.prefix = QString::number(row + 1) + QLatin1Char(':');
    shown.text = model->sourceText;
    shown.secondText = model->resultText;
    shown.fontSize = fontSize_;
    return shown;
}

std::optional<TranscriptRow> AIInterviewDetailController::answerRow(int row) const
{
    const auto& answers = session_->streamModels();
    if (row < 0 || row >= int(answers.size()))
        return std::nullopt;
    TranscriptRow shown;
    shown.prefix = QString::number(row + 1) + QLatin1Char(':');
    shown.text = answers[std::size_t(row)]->responseText();
    shown.fontSize = fontSize_;
    shown.growsAtEnd = true;
    return shown;
}

void AIInterviewDetailController::reloadTopTable()
{
    if (!topTableView_ || session_->isClosing())
        return;
    const int first = measuredFinalRows_;
    measuredFinalRows_ = int(session_->topArr().size());
    topTableView_->reload(first);
}

void AIInterviewDetailController::reloadBottomTable()
{
    if (!bottomTableView_ || session_->isClosing())
        return;
    const int rows = int(session_->streamModels().size());
    const int shown = bottomTableView_->transcriptModel()->rowCount();
    bottomTableView_->reload(rows < shown ? 0 : shown);
}

void AIInterviewDetailController::refreshCenterRow(bool hadOld, bool hasNew)
{
    if (!topTableView_ || session_->isClosing() || (!hadOld && !hasNew))
        return;
    const int row = int(session_->topArr().size());
    if (hadOld != hasNew || row >= topTableView_->transcriptModel()->rowCount()) {
        reloadTopTable();
        return;
    }
    topTableView_->refreshRow(row);
}

void AIInterviewDetailController::refreshAnswerRow(int row)
{
    if (!bottomTableView_)
        return;
    if (session_->isClosing()) {
        showCutAnswer(row);
        return;
    }
    if (std::find(pendingAnswerRows_.begin(), pendingAnswerRows_.end(), row) == pendingAnswerRows_.end())
        pendingAnswerRows_.push_back(row);
    if (answerFrameTimer_.isActive())
        return;
    // The first piece after a quiet frame is shown on the next turn of the event loop; later
    // ones wait for the frame to end.
    const qint64 since = lastAnswerRefresh_.isValid() ? lastAnswerRefresh_.elapsed() : answerFrameMs;
    answerFrameTimer_.start(int(std::max<qint64>(answerFrameMs - since, 0)));
}

void AIInterviewDetailController::showCutAnswer(int row)
{
    // Once closing the tables stay as they are, but for the answers the close cut: while
    // "Saving..." is up, such a row shows what arrived with the mark that says how it ended,
    // as the history keeps it.
    const auto& answers = session_->streamModels();
    if (row < 0 || row >= int(answers.size())
        || !answers[std::size_t(row)]->responseText().endsWith(StreamingClient::cutOffMarker))
        return;
    bottomTableView_->setFrozen(false);
    bottomTableView_->refreshRow(row);
    bottomTableView_->setFrozen(true);
}

void AIInterviewDetailController::refreshPendingAnswerRows()
{
    const std::vector<int> rows = std::exchange(pendingAnswerRows_, {});
    if (!bottomTableView_ || session_->isClosing())
        return;
    lastAnswerRefresh_.start();
    for (int row : rows)
        bottomTableView_->refreshRow(row);
}
