// ctest-labels: ui
#include "SessionFixture.h"
#include "../../Store/DamagedFiles.h"
#include "app/Store/SqliteDatabase.h"

#include "app/Main/QuitSequence.h"
#include "app/Main/WindowMenu.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "app/Tools/ProgressHUD/MacProgressHUD.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "app/Tools/ProgressHUD/ProgressHUDView.h"
#include "platform/ui/MessageBoxAlertPresenter.h"
#include "platform/ui/WidgetLoginWindows.h"
#include "platform/ui/WindowRegistry.h"
#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"
#include "app/Page/AIInterviewPages/TranscriptTableModel.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Tools/RowTextSelector.h"
#include "app/Tools/ShownText.h"
#include "fakes/ui/RowGestures.h"
#include "app/Engine/WavFile.h"
#include "platform/ui/Clipboard.h"
#include "fakes/ui/UiTestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QScopeGuard>
#include <QScreen>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

// The window tests need the widget application before any fixture makes a plain one.
class WidgetApp : public testing::Environment {
public:
    void SetUp() override { uiTestApp(); }
};
[[maybe_unused]] const auto* const widgetApp = testing::AddGlobalTestEnvironment(new WidgetApp);

// Clicks, through `window`, a quarter into the character at `position` of the question box: nearer
// its left edge than its right, so the caret belongs before it.
void clickCharacter(QWidget* window, QTextEdit* box, int position)
{
    QTextCursor at(box->document());
    at.setPosition(position);
    const QRect before = box->cursorRect(at);
    at.setPosition(position + 1);
    const QRect after = box->cursorRect(at);
    ASSERT_EQ(before.top(), after.top()) << "both edges of the character on one visual line";
    ASSERT_GT(after.x(), before.x());
    ASSERT_TRUE(box->viewport()->rect().contains(before.center())) << "the line is in sight";
    const QPoint inside(before.x() + (after.x() - before.x()) / 4, before.center().y());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, box->viewport()->mapTo(window, inside));
}

} // namespace

class LiveWindow : public SessionFixture {
protected:
    ~LiveWindow() override
    {
        delete window.data();
        session.reset();
    }

    // `realHud`: the application's own message HUD and toasts instead of the recorded stand-ins.
    AIInterviewDetailController* open(qint64 modelType, qint64 antoAnswerType, qint64 sequenceType = 0,
                                      qint64 deviceType = 0, bool realHud = false)
    {
        AIInterviewModel model = settings(modelType, antoAnswerType);
        model.sequenceType = sequenceType;
        model.deviceType = deviceType;
        model.answerFontSize = 16;
        const QString title = insertInterview(1);
        AIInterviewDetailController::Collaborators c;
        c.session = collaborators();
        c.session.speechConnectionLimits = speechLimits;
        c.main = &main;
        c.alerts = alerts ? alerts : &env.alerts;
        c.clipboard = &clipboard;
        if (!realHud) {
            c.hud.show = [this](const QString& t) { hud << "show:" + t; };
            c.hud.showForDuration = [this](const QString& t, double) { hud << "show:" + t; };
            c.hud.hide = [this] { hud << "hide"; };
            c.hud.toast = [this](const QString& t) { hud << "toast:" + t; };
        }
        window = new AIInterviewDetailController(model, 1, title, c);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }
    InterviewSession& s() { return window->session(); }
    void listen()
    {
        ASSERT_TRUE(pump([&] { return s().state() == InterviewSession::State::Listening; }));
        drain();
    }
    // Sends the question box with `text` by its button; the answer's stream once its request came.
    auto sendBox(const QString& text)
    {
        auto stream = env.fake.stream("POST", "/ai/meeting");
        window->textView()->setPlainText(text);
        QTest::mouseClick(window->aiResponseButton(), Qt::LeftButton);
        EXPECT_TRUE(stream->waitForClient());
        return stream;
    }
    // An active window that listens, with `lines` transcript rows of `text` and one answer that
    // shows `answer` and goes on streaming until the test finishes it.
    auto openWithAnAnswer(int lines, const QString& text, const QString& answer)
    {
        open(1, 1);
        listen();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        addFinalRows(lines, text);
        auto stream = sendBox(QStringLiteral("问题"));
        stream->writeLine(answerLine(answer));
        EXPECT_TRUE(pump([&] { return window->bottomTableView()->model()->rowCount() == 1 && !window->answerRowsPending(); }));
        EXPECT_TRUE(pump([&] { return s().streamModels().at(0)->responseText().size() > 0; }));
        return stream;
    }
    // Rows of the transcript, straight through the session's result steps.
    void addFinalRows(int n, const QString& text = QStringLiteral("一句话"))
    {
        for (int i = 0; i < n; ++i)
            s().recognitionFinished(text + QString::number(i));
    }

    QPointer<AIInterviewDetailController> window;
    qm::AlertPresenter* alerts = nullptr; // the recording presenter when null
    qm::RecordingClipboard clipboard;
    QStringList hud;
    std::optional<qm::SpeechConnectionLimits> speechLimits;
};

// ---- panes -------------------------------------------------------------------------------------

struct PaneCase {
    const char* name;
    qint64 antoAnswerType;
    qint64 sequenceType;
    bool transcriptAbove;
};
void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.name; }
class LiveWindowPanes : public LiveWindow, public testing::WithParamInterface<PaneCase> {};

TEST_P(LiveWindowPanes, PutTheTablesInTheOrderAndArrangementTheSettingsAsk)
{
    const auto& c = GetParam();
    open(1, c.antoAnswerType, c.sequenceType);
    const QRect transcript(window->topTableView()->mapTo(window, QPoint()), window->topTableView()->size());
    const QRect answers(window->bottomTableView()->mapTo(window, QPoint()), window->bottomTableView()->size());
    EXPECT_EQ(transcript.top() < answers.top(), c.transcriptAbove);
    EXPECT_EQ(window->windowTitle(), "面试助攻");
    EXPECT_EQ(window->size(), QSize(1000, 700));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->startButton()->isHidden()) << "停止 is never shown";
    // Each scroll-to-bottom button sits in the lower right corner of its table's pane.
    EXPECT_EQ(window->topScrollToBottomButton()->parentWidget(), window->topTableView()->parentWidget());
    EXPECT_EQ(window->bottomScrollToBottomButton()->parentWidget(), window->bottomTableView()->parentWidget());
    const QWidget* pane = window->topScrollToBottomButton()->parentWidget();
    EXPECT_EQ(window->topScrollToBottomButton()->geometry(), QRect(pane->width() - 40, pane->height() - 40, 30, 30));

    if (c.antoAnswerType == 1) {
        EXPECT_FALSE(window->splitView());
        ASSERT_TRUE(window->textView());
        EXPECT_EQ(window->commonkLab()->text(), "Ctrl + K") << "the key this platform has";
        EXPECT_EQ(window->answerModeLab()->text(), "回答模式：手动模式");
        EXPECT_EQ(window->topView()->height(), 700 / 4);
        EXPECT_EQ(window->textScrollView()->height(), 700 / 4);
        EXPECT_EQ(window->textScrollView()->y(), window->topView()->geometry().bottom() + 1 + 23);
        EXPECT_EQ(window->bottomView()->geometry().bottom() + 1, 700 - 16);
        EXPECT_TRUE(window->aiResponseButton()->isVisible());
        EXPECT_EQ(window->aiResponseButton()->size(), QSize(75, 35));
        window->resize(1000, 900);
        EXPECT_EQ(window->topView()->height(), 900 / 4) << "the quarters follow the window";
    } else {
        ASSERT_TRUE(window->splitView());
        EXPECT_FALSE(window->textView());
        EXPECT_FALSE(window->commonkLab());
        EXPECT_EQ(window->answerModeLab()->text(), "回答模式：自动模式");
        EXPECT_EQ(window->splitView()->sizes().at(0), 200);
        window->splitView()->setSizes({50, 600});
        EXPECT_EQ(window->splitView()->sizes().at(0), 100) << "the divider stops at 100";
        window->splitView()->setSizes({600, 50});
        EXPECT_EQ(window->splitView()->sizes().at(0), 500) << "and at 500";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowPanes,
    testing::Values(PaneCase{"SplitTranscriptAbove", 0, 0, true}, PaneCase{"SplitAnswersAbove", 0, 1, false},
                    PaneCase{"BoxTranscriptAbove", 1, 0, true}, PaneCase{"BoxAnswersAbove", 1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveWindow, TheTopBarNamesTheAudioAndShowsTheClock)
{
    open(1, 0, 0, /*deviceType*/ 1);
    EXPECT_EQ(window->audioModeLab()->text(), "音频：系统声音");
    EXPECT_EQ(window->timeLabel()->text(), "00:00:00");
    listen();
    main.advance(3725);
    EXPECT_EQ(window->timeLabel()->text(), "01:02:05");
}

// ---- the question box --------------------------------------------------------------------------

TEST_F(LiveWindow, TheQuestionBoxIsEditableExactlyWhileListening)
{
    open(1, 1);
    EXPECT_TRUE(window->textView()->isReadOnly());
    listen();
    EXPECT_FALSE(window->textView()->isReadOnly());
    s().recognitionFinished("first");
    EXPECT_EQ(window->textView()->toPlainText(), "\nfirst");
    s().stopTapped();
    ASSERT_TRUE(pump([&] { return s().state() == InterviewSession::State::Stopped; }));
    drain();
    EXPECT_TRUE(window->textView()->isReadOnly());
    EXPECT_EQ(window->textView()->toPlainText(), "\nfirst") << "the box keeps its text";
}

TEST_F(LiveWindow, CtrlKSendsTheBoxBeforeTheBoxTreatsItAsAnEditKey)
{
    open(1, 1);
    listen();
    env.fake.route("POST", "/ai/meeting", Reply::text(answerLine("答") + "\n" + answerLine("@@") + "\n", 200, "text/event-stream"));
    window->textView()->setPlainText("line one\nline two");
    window->textView()->setFocus();
    QTextCursor cursor = window->textView()->textCursor();
    cursor.setPosition(2);
    window->textView()->setTextCursor(cursor);
    QTest::keyClick(window->textView(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->textView()->toPlainText().isEmpty());
    ASSERT_EQ(s().streamModels().size(), 1u);
    EXPECT_EQ(s().streamModels()[0]->txt, "line one\nline two") << "sent whole, not cut at the cursor";
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

TEST_F(LiveWindow, AnEmptyBoxOnlyShowsAToast)
{
    open(1, 1);
    listen();
    QTest::mouseClick(window->aiResponseButton(), Qt::LeftButton);
    EXPECT_EQ(hud.last(), "toast:请输入文本");
    EXPECT_TRUE(s().streamModels().empty());
}

TEST_F(LiveWindow, CtrlKDoesNothingInTheAutomaticArrangement)
{
    open(1, 0);
    listen();
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(s().streamModels().empty());
    EXPECT_FALSE(hud.contains("toast:请输入文本"));
}

TEST_F(LiveWindow, NewPhrasesGoToTheEndOfTheBoxAndLeaveTheUsersCursorAndSelection)
{
    open(1, 1);
    listen();
    QTextEdit* box = window->textView();
    box->setFocus();
    QTest::keyClicks(box, "abc");
    s().recognitionFinished("first");
    QTest::keyClicks(box, "XYZ");
    EXPECT_EQ(box->toPlainText(), "abcXYZ\nfirst") << "the typing goes on where it was";

    QTextCursor selection = box->textCursor();
    selection.setPosition(1);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    box->setTextCursor(selection);
    s().recognitionFinished("second");
    EXPECT_EQ(box->textCursor().selectedText(), "bcX");
    EXPECT_EQ(box->toPlainText(), "abcXYZ\nfirst\nsecond");

    // A cursor at the very end stays before the new phrase too.
    QTextCursor end = box->textCursor();
    end.movePosition(QTextCursor::End);
    box->setTextCursor(end);
    const int position = end.position();
    s().recognitionFinished("third");
    EXPECT_EQ(box->textCursor().position(), position);
    EXPECT_FALSE(box->textCursor().hasSelection());
}

TEST_F(LiveWindow, ThePhraseChangesOnlyTheEndOfTheBoxHoweverLongItIs)
{
    open(1, 1);
    listen();
    QTextDocument* document = window->textView()->document();
    struct Change {
        int position, removed, added;
    };
    QList<Change> changes;
    QObject::connect(document, &QTextDocument::contentsChange, window,
                     [&](int position, int removed, int added) { changes.append({position, removed, added}); });
    for (int i = 0; i < 50; ++i) {
        const int length = int(document->toPlainText().size());
        changes.clear();
        const QString phrase = QString("phrase %1").arg(i);
        s().recognitionFinished(phrase);
        ASSERT_FALSE(changes.isEmpty());
        for (const Change& c : changes) {
            EXPECT_EQ(c.removed, 0) << "phrase " << i << ": nothing before the end is rewritten";
            EXPECT_GE(c.position, length) << "phrase " << i;
            EXPECT_LE(c.added, phrase.size() + 1) << "phrase " << i;
        }
    }
}

// A phrase of a megabyte without a break goes into the box as its row shows it, cut: laying out a
// run that long in the box would take the window minutes. The transcript keeps it whole.
TEST_F(LiveWindow, AnUnbrokenMegabytePhraseGoesIntoTheBoxCut)
{
    open(1, 1);
    listen();
    const QString phrase = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(29128).left(1 << 20);
    s().recognitionFinished(QStringLiteral("first"));
    s().recognitionFinished(phrase);
    drain();
    const QString box = window->textView()->toPlainText();
    EXPECT_TRUE(box == QStringLiteral("\nfirst\n") + ShownText::of(phrase)) << "the box holds " << box.size();
    ASSERT_FALSE(s().topArr().isEmpty());
    EXPECT_TRUE(s().topArr().back().sourceText == phrase) << "the transcript line stays whole";
}

TEST_F(LiveWindow, TheBoxFollowsTheNewestPhraseUnlessTheUserScrolledUp)
{
    open(1, 1);
    listen();
    QScrollBar* bar = window->textView()->verticalScrollBar();
    for (int i = 0; i < 30; ++i)
        s().recognitionFinished(QString("phrase %1").arg(i));
    ASSERT_GT(bar->maximum(), 0) << "more than the box shows";
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest phrase is in view";

    bar->setValue(0);
    s().recognitionFinished("while reading the top");
    EXPECT_EQ(bar->value(), 0) << "a reader who scrolled up stays where he is";

    bar->setValue(bar->maximum() - 16);
    const int before = bar->maximum();
    s().recognitionFinished("near the end");
    EXPECT_GT(bar->maximum(), before);
    EXPECT_EQ(bar->value(), bar->maximum()) << "within 16 of the end the box follows again";
}

TEST_F(LiveWindow, TheBoxStopsFollowingWhileTheUserEditsAnEarlierLineAndFollowsAgainFromTheEnd)
{
    open(1, 1);
    listen();
    QTextEdit* box = window->textView();
    QScrollBar* bar = box->verticalScrollBar();
    for (int i = 0; i < 30; ++i)
        s().recognitionFinished(QString("phrase %1").arg(i));
    ASSERT_EQ(bar->value(), bar->maximum());
    ASSERT_GT(bar->maximum(), 0);

    // The user clicks into a line near the bottom and types there.
    box->setFocus();
    const QTextBlock line = box->document()->findBlockByNumber(box->document()->blockCount() - 3);
    QTextCursor at(line);
    at.movePosition(QTextCursor::EndOfBlock);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->cursorRect(at).center());
    ASSERT_EQ(box->textCursor().blockNumber(), line.blockNumber());
    QTest::keyClicks(box, " edited");
    const auto caretInSight = [&] { return box->viewport()->rect().contains(box->cursorRect().center()); };
    ASSERT_TRUE(caretInSight());

    for (int i = 0; i < 12; ++i) {
        s().recognitionFinished(QString("later %1").arg(i));
        ASSERT_TRUE(caretInSight()) << "after phrase " << i << " the caret is still in sight";
    }
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(box->textCursor().block().text(), line.text()) << "the edit goes on where it was";

    // With the caret back at the end the box follows the newest text again, and keeps following
    // while the user types there.
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    s().recognitionFinished("newest");
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClicks(box, "x");
    s().recognitionFinished("newer still");
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A click inside a word of an earlier line, as the desktop delivers it to the window, puts the
// caret before the character under the pointer, wherever the box is scrolled to.
TEST_F(LiveWindow, AClickInTheQuestionBoxPutsTheCaretWhereItLands)
{
    open(1, 1);
    listen();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTextEdit* box = window->textView();
    for (int i = 0; i < 20; ++i)
        s().recognitionFinished(QString("phrase number %1 spoken").arg(i));
    ASSERT_GT(box->verticalScrollBar()->maximum(), 0);

    const struct {
        const char* name;
        int fromEnd;    // the line, counted from the last
        int character;  // the character of that line clicked
    } cases[] = {{"inside a word of the line before the last", 2, 10}, {"the first letter of an earlier line", 4, 0},
                 {"inside the last word of the last line", 1, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QTextBlock line = box->document()->findBlockByNumber(box->document()->blockCount() - c.fromEnd);
        const int target = line.position() + c.character;
        ASSERT_NO_FATAL_FAILURE(clickCharacter(window, box, target));
        EXPECT_TRUE(box->hasFocus());
        EXPECT_EQ(box->textCursor().position(), target);
        EXPECT_FALSE(box->textCursor().hasSelection());
    }
}

// What happened in the box before a click does not change where the click puts the caret, and
// the phrase after it leaves the caret there: the user's next key goes in before that character.
struct BoxClickCase {
    const char* name;
    enum Before { Nothing, FollowingFromTheEnd, TypedAtTheEnd, ReadOnlyAfterTheStop } before;
    const char* phrase;    // the phrase of the line clicked, spoken last but one
    bool secondVisualLine; // the character clicked is on the line's second visual line
    int character;         // of that (visual) line
};
void PrintTo(const BoxClickCase& c, std::ostream* os) { *os << c.name; }
class LiveWindowBoxClick : public LiveWindow, public testing::WithParamInterface<BoxClickCase> {};

TEST_P(LiveWindowBoxClick, PutsTheCaretOnTheCharacterClickedAndTheNextPhraseLeavesItThere)
{
    const auto& c = GetParam();
    open(1, 1);
    listen();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTextEdit* box = window->textView();
    box->setFocus();
    for (int i = 0; i < 12; ++i)
        s().recognitionFinished(QString("phrase number %1 spoken").arg(i));
    if (c.before == BoxClickCase::FollowingFromTheEnd || c.before == BoxClickCase::TypedAtTheEnd) {
        // The caret at the very end: the box follows, and the caret waits at the end of the line
        // that was the last one when the next phrase came.
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
        if (c.before == BoxClickCase::TypedAtTheEnd)
            QTest::keyClicks(box, " and mine");
    }
    s().recognitionFinished(c.phrase);
    s().recognitionFinished("the last phrase");
    if (c.before == BoxClickCase::ReadOnlyAfterTheStop) {
        s().stopTapped();
        ASSERT_TRUE(pump([&] { return s().state() == InterviewSession::State::Stopped; }));
        drain();
        ASSERT_TRUE(box->isReadOnly());
    }
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum()) << "the box followed the phrases";

    const QTextBlock line = box->document()->findBlockByNumber(box->document()->blockCount() - 2);
    ASSERT_TRUE(line.text().startsWith(QString(c.phrase).left(10)));
    ASSERT_GT(line.layout()->lineCount(), c.secondVisualLine ? 1 : 0);
    const int target = line.position() + line.layout()->lineAt(c.secondVisualLine ? 1 : 0).textStart() + c.character;
    ASSERT_NO_FATAL_FAILURE(clickCharacter(window, box, target));
    EXPECT_EQ(box->textCursor().position(), target);
    EXPECT_FALSE(box->textCursor().hasSelection());
    if (c.before == BoxClickCase::ReadOnlyAfterTheStop)
        return;

    s().recognitionFinished("the phrase after the click");
    EXPECT_EQ(box->textCursor().position(), target);
    QTest::keyClick(box, Qt::Key_X);
    EXPECT_EQ(QString(box->document()->characterAt(target)), "x") << "the key goes in where the click put the caret";
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowBoxClick,
    testing::Values(
        BoxClickCase{"AfterPhrasesWithTheCaretAtTheTop", BoxClickCase::Nothing, "what tools do you use daily", false, 7},
        BoxClickCase{"InTheLineWhoseEndTheCaretWaitsAt", BoxClickCase::FollowingFromTheEnd, "what tools do you use daily", false, 7},
        BoxClickCase{"InTheLineTheUserTypedAtTheEndOf", BoxClickCase::TypedAtTheEnd, "what tools do you use daily", false, 7},
        BoxClickCase{"OnTheSecondVisualLineOfAWrappedChineseLine", BoxClickCase::Nothing,
                     "请介绍一下你在项目中使用缓存的经验，以及遇到过的问题和你是怎样解决这些问题的，再说说团队里怎样分工，"
                     "怎样评审代码，怎样安排上线，出了故障以后怎样复盘和改进",
                     true, 3},
        BoxClickCase{"WhileReadOnlyAfterTheStop", BoxClickCase::ReadOnlyAfterTheStop, "what tools do you use daily", false, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveWindow, TheBoxTextIsLightOnTheDarkWindow)
{
    open(1, 1);
    listen();
    s().recognitionFinished(QString(20, QChar(0x2588))); // full blocks: solid text pixels
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    const QRect box(window->textView()->mapTo(window, QPoint()), window->textView()->size());
    int brightest = 0;
    for (int y = box.top() + 4; y < box.bottom() - 4; ++y)
        for (int x = box.left() + 4; x < box.left() + 200; ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    const int background = qGray(image.pixel(box.right() - 150, box.top() + box.height() / 2));
    EXPECT_GT(brightest, 200);
    EXPECT_LT(background, 80);
}

// The toast after an empty send stands over the window for a few seconds: a click into the
// question box in that time puts the caret there, and what the user types goes into the box.
TEST_F(LiveWindow, WhileTheEmptyBoxToastShowsAClickInTheBoxTakesTheTyping)
{
    QWidget mainWindow; // hidden while the interview runs
    qm::WindowRegistry::shared().setMainWindow(&mainWindow);
    open(1, 1, 0, 0, /*realHud*/ true);
    listen();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWindow* handle = window->windowHandle();
    QTest::mouseClick(handle, Qt::LeftButton, {}, window->aiResponseButton()->mapTo(window, QPoint(10, 10)));
    ASSERT_TRUE(ProgressHUD::shared().isShowing());
    ASSERT_EQ(ProgressHUD::shared().statusText(), "请输入文本");
    QTextEdit* box = window->textView();
    ASSERT_FALSE(box->hasFocus());

    QTest::mouseClick(handle, Qt::LeftButton, {}, box->viewport()->mapTo(window, QPoint(20, 10)));
    for (const char c : std::string("why"))
        QTest::keyClick(handle, c);
    EXPECT_TRUE(ProgressHUD::shared().isShowing()) << "typed while the toast still shows";
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->toPlainText(), "why");
    qm::WindowRegistry::shared().setMainWindow(nullptr);
}

// The start page hides the main window while the interview runs: what the window has to say
// ("Loading...", "请输入文本", "Saving...") shows on the live window, the one the user sees.
TEST_F(LiveWindow, TheHudAndTheToastsShowOnTheLiveWindowNotOnTheHiddenMainWindow)
{
    QWidget mainWindow; // stored, and hidden as the start page leaves it
    mainWindow.resize(750, 500);
    qm::WindowRegistry::shared().setMainWindow(&mainWindow);
    open(1, 1, 0, 0, /*realHud*/ true);
    main.runPending();
    MacProgressHUD* loading = HUD::shared().current();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->messageLabel()->text(), "Loading...");
    EXPECT_EQ(loading->window(), window.data());
    EXPECT_TRUE(loading->isVisible());
    listen();
    EXPECT_EQ(HUD::shared().current(), nullptr) << "gone with the first token";

    QTest::mouseClick(window->aiResponseButton(), Qt::LeftButton);
    ASSERT_TRUE(ProgressHUD::shared().isShowing());
    EXPECT_EQ(ProgressHUD::shared().statusText(), "请输入文本");
    EXPECT_EQ(ProgressHUD::shared().view()->window(), window.data());

    window->beginClosing();
    MacProgressHUD* saving = HUD::shared().current();
    ASSERT_NE(saving, nullptr) << "at once, before anything else runs";
    EXPECT_EQ(saving->messageLabel()->text(), "Saving...");
    EXPECT_EQ(saving->window(), window.data());
    EXPECT_TRUE(saving->isVisible());
    EXPECT_TRUE(mainWindow.findChildren<MacProgressHUD*>().isEmpty());
    qm::WindowRegistry::shared().setMainWindow(nullptr);
}

// ---- the tables -------------------------------------------------------------------------------

TEST_F(LiveWindow, TheTranscriptFollowsTheNewestRowWhileTheReaderIsAtTheEnd)
{
    open(1, 1);
    listen();
    TranscriptTableView* table = window->topTableView();
    addFinalRows(40);
    EXPECT_EQ(table->model()->rowCount(), 40);
    EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(table->distanceFromBottom(), 0);
    EXPECT_TRUE(window->topScrollToBottomButton()->isHidden());

    // 16 from the end still follows.
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() - 16);
    s().recognitionUpdated("partial");
    EXPECT_EQ(table->distanceFromBottom(), 0);
    EXPECT_EQ(table->model()->rowCount(), 41);

    // Further up, the visible text stays where it is and the button offers the end.
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() - 200);
    const int value = table->verticalScrollBar()->value();
    const int firstRow = table->rowAt(0);
    s().recognitionUpdated(QString("partial grows ").repeated(20));
    s().recognitionFinished("final");
    addFinalRows(3);
    EXPECT_EQ(table->verticalScrollBar()->value(), value);
    EXPECT_EQ(table->rowAt(0), firstRow);
    EXPECT_TRUE(window->topScrollToBottomButton()->isVisible());
    QTest::mouseClick(window->topScrollToBottomButton(), Qt::LeftButton);
    EXPECT_EQ(table->distanceFromBottom(), 0);
    EXPECT_TRUE(window->topScrollToBottomButton()->isHidden());
}

TEST_F(LiveWindow, ANewRowMeasuresItselfAloneAndAWidthChangeMeasuresEveryRowOnce)
{
    open(1, 1);
    listen();
    TranscriptTableView* table = window->topTableView();
    addFinalRows(100);
    const int before = table->measurements();
    s().recognitionUpdated("p");
    s().recognitionUpdated("pa");
    s().recognitionFinished("pa.");
    EXPECT_EQ(table->measurements() - before, 3) << "one row each time, whatever the rows above";

    const int beforeWidth = table->measurements();
    window->resize(window->width() - 100, window->height());
    QApplication::processEvents();
    EXPECT_EQ(table->measurements() - beforeWidth, 101);
    const int h = table->rowHeight(0);
    window->resize(window->width() + 100, window->height());
    QApplication::processEvents();
    EXPECT_LT(table->rowHeight(0), h + 1);
}

TEST_F(LiveWindow, AnswerRowsGrowInPlaceAndANewQuestionEmptiesTheTable)
{
    open(1, 1);
    listen();
    auto first = sendBox("q1");
    TranscriptTableView* table = window->bottomTableView();
    EXPECT_EQ(table->model()->rowCount(), 1);
    const int shortHeight = table->rowHeight(0);
    first->writeLine(answerLine(QString("很长的回答。").repeated(60)));
    ASSERT_TRUE(pump([&] { return table->rowHeight(0) > shortHeight; }));

    auto second = sendBox("q2");
    EXPECT_EQ(table->model()->rowCount(), 1);
    const int fresh = table->rowHeight(0);
    first->writeLine(answerLine("late piece of the first answer"));
    pump([] { return false; }, 100);
    EXPECT_EQ(table->rowHeight(0), fresh) << "the old answer no longer touches the table";
    first->finish();
    second->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

TEST_F(LiveWindow, PiecesArrivingTogetherAreMeasuredOnceAndTheRowShowsThemAll)
{
    open(1, 1);
    listen();
    auto stream = sendBox("q");
    TranscriptTableView* table = window->bottomTableView();
    ASSERT_EQ(table->model()->rowCount(), 1);
    const int emptyHeight = table->rowHeight(0);

    // Thirty pieces reach the client; their reports wait on the window's queue and are handed
    // over in one turn.
    QString whole;
    for (int i = 0; i < 30; ++i) {
        const QString piece = QStringLiteral("第%1段回答，内容较长。").arg(i);
        whole += piece;
        stream->writeLine(answerLine(piece));
    }
    const auto answer = s().streamModels().at(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer->responseText() != whole && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(2);
    ASSERT_EQ(answer->responseText(), whole);
    const int before = table->measurements();
    main.runPending();
    EXPECT_EQ(table->measurements(), before) << "nothing is measured before the frame";
    ASSERT_TRUE(pump([&] { return table->measurements() > before; }));
    drain();
    EXPECT_EQ(table->measurements() - before, 1) << "thirty pieces, one measurement";
    EXPECT_GT(table->rowHeight(0), emptyHeight);
    TranscriptCellDelegate fresh([&](int row) { return window->answerRow(row); });
    EXPECT_EQ(table->rowHeight(0), fresh.measure(0, table->viewport()->width()))
        << "the row is as high as the whole answer";
    stream->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

// The point of `row` in `table`'s viewport, a little inside its text.
QPoint inRowText(TranscriptTableView* table, int row)
{
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    return rect.topLeft() + QPoint(30, 12);
}

TEST_F(LiveWindow, ARowsTextCanBeSelectedAndCopiedInBothTables)
{
    open(1, 1);
    listen();
    addFinalRows(5, QStringLiteral("第几句话 words"));
    TranscriptTableView* transcript = window->topTableView();

    // A double click selects a word of the row; Ctrl+C puts it on the clipboard.
    QTest::mouseDClick(transcript->viewport(), Qt::LeftButton, {}, inRowText(transcript, 3));
    RowTextSelector* selector = transcript->textSelector();
    ASSERT_EQ(selector->row(), 3);
    ASSERT_TRUE(selector->editor()->textCursor().hasSelection());
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_FALSE(clipboard.texts.back().isEmpty());
    EXPECT_TRUE(QStringLiteral("4:第几句话 words3").contains(clipboard.texts.back())) << clipboard.texts.back().toStdString();

    // Select-all takes the whole row, its number included, and nothing of the rows beside it.
    QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("4:第几句话 words3"));

    // New rows below keep the editor on its row, with its selection.
    addFinalRows(30);
    EXPECT_EQ(selector->row(), 3);
    EXPECT_EQ(selector->editor()->geometry().topLeft(),
              transcript->visualRect(transcript->model()->index(3, 0)).topLeft() + QPoint(11, 4));
    EXPECT_EQ(selector->selectedText(), QStringLiteral("4:第几句话 words3"));

    // The answer table: a growing answer keeps what the user selected while it grows.
    auto stream = sendBox(QStringLiteral("问题"));
    stream->writeLine(answerLine(QStringLiteral("回答的开头。")));
    TranscriptTableView* answers = window->bottomTableView();
    ASSERT_TRUE(pump([&] { return answers->model()->rowCount() == 1 && s().streamModels().at(0)->responseText().size() > 0; }));
    ASSERT_TRUE(pump([&] { return !window->answerRowsPending(); }));
    QTest::mouseClick(answers->viewport(), Qt::LeftButton, {}, inRowText(answers, 0));
    RowTextSelector* answerSelector = answers->textSelector();
    ASSERT_EQ(answerSelector->row(), 0);
    EXPECT_EQ(transcript->textSelector()->row(), -1) << "only the row clicked last has an editor";
    QTest::keyClick(answerSelector->editor(), Qt::Key_A, Qt::ControlModifier);
    stream->writeLine(answerLine(QStringLiteral("接着的一段。")));
    ASSERT_TRUE(pump([&] { return answerSelector->editor()->toPlainText().endsWith(QStringLiteral("接着的一段。")); }));
    EXPECT_EQ(answerSelector->selectedText(), QStringLiteral("1:回答的开头。"));
    QTest::keyClick(answerSelector->editor(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("1:回答的开头。"));
    stream->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

// The first gesture on a row nobody has pressed yet does what it does on any text: a double click
// selects the word under the pointer, a right click opens the menu.
TEST_F(LiveWindow, ARowAnswersTheFirstDoubleClickAndTheFirstRightClick)
{
    auto stream = openWithAnAnswer(4, QStringLiteral("alpha bravo charlie "), QStringLiteral("answer words here"));
    ASSERT_FALSE(HasFailure());

    using enum RowGestures::Gesture;
    const struct {
        const char* name;
        bool answers;
        int row;
        RowGestures::Gesture gesture;
    } cases[] = {
        {"double click on a transcript row", false, 2, doubleClick},
        {"right click on another transcript row", false, 1, rightClick},
        {"double click on the answer", true, 0, doubleClick},
        {"right click on the transcript after the answer", false, 3, rightClick},
        {"right click on the answer", true, 0, rightClick},
        {"two plain presses on a transcript row", false, 0, plainDoubleClick},
        {"two plain presses on the answer", true, 0, plainDoubleClick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptTableView* table = c.answers ? window->bottomTableView() : window->topTableView();
        RowTextSelector* selector = table->textSelector();
        selector->close();
        const QPoint at = inRowText(table, c.row);
        ASSERT_NO_FATAL_FAILURE(RowGestures::expectRowTextAnswers(table, selector, c.row, at, c.gesture));
    }
    stream->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

TEST_F(LiveWindow, ADragOverARowSelectsItsText)
{
    open(1, 1);
    listen();
    addFinalRows(3, QStringLiteral("abcdefghijklmnopqrstuvwxyz "));
    TranscriptTableView* table = window->topTableView();
    const QRect row = table->visualRect(table->model()->index(1, 0));
    const QPoint from = row.topLeft() + QPoint(11, 12);
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, from);
    RowTextSelector* selector = table->textSelector();
    ASSERT_EQ(selector->row(), 1);
    // The drag's moves reach the view that took the press; the editor follows them.
    QTest::mouseMove(table->viewport(), from + QPoint(150, 0));
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, from + QPoint(150, 0));
    const QString selected = selector->selectedText();
    EXPECT_GT(selected.size(), 3);
    EXPECT_TRUE(QStringLiteral("2:abcdefghijklmnopqrstuvwxyz 1").startsWith(selected)) << selected.toStdString();
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_FALSE(clipboard.texts.empty());
    EXPECT_EQ(clipboard.texts.back(), selected);
}

// Where the text of `row` of `table` begins, in its viewport.
QPoint rowTextStart(TranscriptTableView* table, int row)
{
    return table->visualRect(table->model()->index(row, 0)).topLeft() + QPoint(11, 12);
}

TEST_F(LiveWindow, TheRowMenuCopiesWhatADragSelectedInBothTables)
{
    auto stream = openWithAnAnswer(3, QStringLiteral("abcdefghijklmnopqrstuvwxyz "), QStringLiteral("answer words here"));
    ASSERT_FALSE(HasFailure());
    TranscriptTableView* transcript = window->topTableView();
    TranscriptTableView* answers = window->bottomTableView();

    // A drag over part of the row, then 复制 from its menu; then a right click on another row, of
    // the transcript, and 全选 there.
    const struct {
        const char* name;
        TranscriptTableView* table;
        int row;
        int drag; // pixels
        int otherRow;
        QString otherText;
    } cases[] = {
        {"a transcript row", transcript, 1, 150, 2, QStringLiteral("3:abcdefghijklmnopqrstuvwxyz 2")},
        {"the answer", answers, 0, 90, 0, QStringLiteral("1:abcdefghijklmnopqrstuvwxyz 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint from = rowTextStart(c.table, c.row);
        ASSERT_NO_FATAL_FAILURE(RowGestures::expectMenuCopiesTheDraggedSelection(
            c.table, c.table->textSelector(), c.row, from, from + QPoint(c.drag, 0), clipboard.texts));
        ASSERT_NO_FATAL_FAILURE(RowGestures::expectRightClickOpensTheRowForSelectAll(
            transcript, transcript->textSelector(), c.otherRow, rowTextStart(transcript, c.otherRow) + QPoint(40, 0),
            c.otherText));
    }
    EXPECT_EQ(answers->textSelector()->row(), -1);
    stream->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
}

// While phrases arrive, the reader right-clicks the newest row in sight, leaves the menu with
// Escape, right-clicks the newest row again, presses Escape and Tab in its text, double-clicks a
// word of it. None of that scrolls: at the end the table goes on following the newest line;
// scrolled up, it keeps the reader's place.
TEST_F(LiveWindow, RowGesturesNeverScrollTheTranscript)
{
    open(1, 1);
    listen();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TranscriptTableView* table = window->topTableView();
    QScrollBar* bar = table->verticalScrollBar();
    addFinalRows(40, QStringLiteral("第几句话 words "));
    int phrase = 0;
    auto phrasesArrive = [&] {
        s().recognitionFinished(QStringLiteral("第%1句 final words").arg(phrase));
        s().recognitionUpdated(QStringLiteral("第%1句 partial words").arg(++phrase));
        drain();
    };
    phrasesArrive();

    for (const bool atEnd : {true, false}) {
        SCOPED_TRACE(atEnd ? "at the end" : "scrolled up");
        if (!atEnd)
            bar->setValue(bar->maximum() - 300);
        const int value = bar->value();
        const int firstRow = table->rowAt(0);
        auto newestInSight = [&] {
            const int row = atEnd ? table->model()->rowCount() - 1 : table->rowAt(table->viewport()->height() - 30);
            return inRowText(table, row);
        };

        EXPECT_EQ(RowGestures::rightClickMenu(table, newestInSight()).actions.size(), 2);
        phrasesArrive();
        EXPECT_EQ(RowGestures::rightClickMenu(table, newestInSight()).actions.size(), 2);
        phrasesArrive();
        ASSERT_NE(table->textSelector()->editor(), nullptr);
        ASSERT_TRUE(table->textSelector()->editor()->hasFocus()) << "the keys go to the row's text";
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        phrasesArrive();
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        phrasesArrive();
        RowGestures::doubleClick(table, newestInSight());
        phrasesArrive();
        pump([] { return false; }, 600); // anything the view would do later, it has done
        phrasesArrive();

        if (atEnd) {
            EXPECT_EQ(table->distanceFromBottom(), 0);
        } else {
            EXPECT_EQ(bar->value(), value);
            EXPECT_EQ(table->rowAt(0), firstRow);
        }
    }
}

TEST_F(LiveWindow, OnceClosingNeitherTableMoves)
{
    open(1, 0);
    listen();
    addFinalRows(5);
    window->beginClosing();
    const int rows = window->topTableView()->model()->rowCount();
    s().recognitionFinished("late");
    EXPECT_EQ(window->topTableView()->model()->rowCount(), rows);
    EXPECT_TRUE(hud.contains("show:Saving..."));
}

// The close cuts the answers still streaming. While "Saving..." is up, the row of a cut answer
// shows what arrived followed by the mark, and the row of a whole answer stays as it was.
TEST_F(LiveWindow, WhileClosingTheRowOfACutAnswerShowsTheMark)
{
    open(1, 0);
    listen();
    TranscriptTableView* table = window->bottomTableView();
    auto whole = env.fake.stream("POST", "/ai/meeting");
    s().recognitionFinished("q1");
    ASSERT_TRUE(whole->waitForClient());
    whole->writeLine(answerLine(QStringLiteral("完整的回答。")));
    whole->writeLine(answerLine("@@"));
    whole->finish();
    auto cut = env.fake.stream("POST", "/ai/meeting");
    s().recognitionFinished("q2");
    ASSERT_TRUE(cut->waitForClient());
    const QString half = QStringLiteral("说到一半的回答，").repeated(12);
    cut->writeLine(answerLine(half));
    const auto binder = [&](int row) { return window->answerRow(row); };
    auto measured = [&] {
        TranscriptCellDelegate fresh(binder);
        const int width = table->viewport()->width();
        return table->rowHeight(0) == fresh.measure(0, width) && table->rowHeight(1) == fresh.measure(1, width);
    };
    ASSERT_TRUE(pump([&] {
        return s().runningAnswerCount() == 1 && s().streamModels().at(1)->responseText() == half && measured();
    }));
    drain();
    const QImage before = table->viewport()->grab().toImage();
    const int wholeHeight = table->rowHeight(0);

    window->beginClosing();
    stops.runPending();
    ASSERT_TRUE(cut->waitForPeerClosed()) << "the close cancels the running answer";
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
    drain();
    ASSERT_EQ(s().streamModels().at(1)->responseText(), half + QStringLiteral("（回答中断）"));
    EXPECT_TRUE(measured()) << "the cut row is as high as its text with the mark";
    EXPECT_EQ(table->rowHeight(0), wholeHeight);
    EXPECT_NE(table->viewport()->grab().toImage(), before) << "the mark is painted";
    EXPECT_TRUE(window->isVisible()) << "all this while \"Saving...\" is up";
}

// ---- the pin and the window's life -----------------------------------------------------------

TEST_F(LiveWindow, ThePinSwitchesStayingOnTopAndItsTipNamesWhatAClickWouldDo)
{
    open(1, 0);
    window->updatePinTip(true);
    EXPECT_EQ(window->tipLab()->text(), "取消置顶");
    EXPECT_TRUE(window->tipLab()->isVisible());
    const QRect geometry = window->geometry();
    QTest::mouseClick(window->topImg(), Qt::LeftButton);
    EXPECT_FALSE(window->isTop());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->geometry(), geometry);
    // The pointer has not left the pin: the tip shown follows the click.
    EXPECT_TRUE(window->tipLab()->isVisible());
    EXPECT_EQ(window->tipLab()->text(), "置顶");
    QTest::mouseClick(window->topImg(), Qt::LeftButton);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->tipLab()->text(), "取消置顶");
    window->updatePinTip(false);
    EXPECT_FALSE(window->tipLab()->isVisible());
}

TEST_F(LiveWindow, TheWindowMenuServesTheWindowAndStaysOutOfItsRows)
{
    int showMain = 0;
    WindowMenu menu([&] { ++showMain; });
    menu.start();
    open(1, 0);
    listen();
    addFinalRows(2);
    QApplication::processEvents();
    // Anything drawn into the rows off screen must not carry a bar: it would be painted into
    // every row.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->testAttribute(Qt::WA_DontShowOnScreen)) {
            EXPECT_TRUE(top->findChildren<QMenuBar*>().isEmpty()) << top->metaObject()->className();
        }
    }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        EXPECT_FALSE(bar->isVisible()) << "nothing covers the window's content";
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(showMain, 1) << "Ctrl+0 brings the main window back from the live window";
}

// What the screen shows of the window's panes (below the top bar, whose pin icon changes), once
// every pending paint has been done.
QImage screenPixels(QWidget* window)
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QRect g = window->geometry();
    return window->screen()->grabWindow(0, g.x(), g.y() + 40, g.width(), g.height() - 40).toImage();
}

TEST_F(LiveWindow, PinningAndUnpinningKeepTheWindowsContentPlaceAndTranslucency)
{
    open(1, 0);
    listen();
    addFinalRows(3);
    const QImage before = screenPixels(window);
    const QRect geometry = window->geometry();
    const WId native = window->winId();
    const QPoint background(window->width() / 2, window->height() - 60);
    for (const bool pinned : {false, true}) {
        QTest::mouseClick(window->topImg(), Qt::LeftButton);
        ASSERT_EQ(window->isTop(), pinned);
        EXPECT_EQ(bool(window->windowHandle()->flags() & Qt::WindowStaysOnTopHint), pinned);
        EXPECT_EQ(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), pinned);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->winId(), native) << "the same native window: nothing re-made";
        EXPECT_EQ(window->geometry(), geometry);
        const QImage after = screenPixels(window);
        EXPECT_EQ(after.pixel(background), before.pixel(background)) << "pinned " << pinned;
    }
    EXPECT_EQ(screenPixels(window), before) << "the same picture after a round trip";
}

TEST_F(LiveWindow, TheBackgroundIsTheDarkGreyAtSevenTenths)
{
    open(1, 0);
    const QImage image = window->grab().toImage();
    const QColor c = image.pixelColor(window->width() / 2, 6);
    EXPECT_NEAR(c.alphaF(), 0.7, 0.01);
    EXPECT_NEAR(c.red(), 0x1D, 1);
    EXPECT_NEAR(c.green(), 0x1E, 1);
    EXPECT_NEAR(c.blue(), 0x1F, 1);
}

TEST(LiveWindowPlacement, CentredAndWhollyInsideTheFreeArea)
{
    struct Case {
        const char* what;
        QRect area;
        QMargins frame;
        QRect content;
    } cases[] = {
        {"room to spare", QRect(0, 0, 1920, 1080), QMargins(), QRect(460, 190, 1000, 700)},
        {"a panel on top and a frame", QRect(0, 30, 1920, 1050), QMargins(1, 20, 1, 1), QRect(460, 214, 1000, 700)},
        {"a screen lower than the window", QRect(0, 0, 1366, 720), QMargins(1, 20, 1, 1), QRect(183, 20, 1000, 699)},
        {"a small screen", QRect(100, 0, 800, 600), QMargins(2, 24, 2, 2), QRect(102, 24, 796, 574)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect content =
            AIInterviewDetailController::placement(QSize(1000, 700), c.frame, c.area);
        EXPECT_EQ(content, c.content);
        const QRect outer = content.marginsAdded(c.frame);
        EXPECT_TRUE(c.area.contains(outer));
        EXPECT_LE(std::abs(outer.center().x() - c.area.center().x()), 1);
        EXPECT_LE(std::abs(outer.center().y() - c.area.center().y()), 1);
    }
}

TEST_F(LiveWindow, TheStartPagesWindowOpensCentredOnTheScreen)
{
    QWidget mainWindow;
    mainWindow.resize(750, 500);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    AIInterviewDetailController::Collaborators c;
    c.session = collaborators();
    c.main = &main;
    c.alerts = &env.alerts;
    c.hud.show = [](const QString&) {};
    c.hud.showForDuration = [](const QString&, double) {};
    c.hud.hide = [] {};
    c.hud.toast = [](const QString&) {};
    window = AIInterviewDetailController::showInterview(settings(1, 0), 1, insertInterview(1), &mainWindow, c);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(mainWindow.isVisible());
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "wholly on the screen";
    EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2) << "centred";
    const QSize room = area.size() - (frame.size() - window->size());
    EXPECT_EQ(window->size(), QSize(1000, 700).boundedTo(room)) << "shrunk only where the screen is smaller";
}

TEST_F(LiveWindow, TheCloseSequenceClosesTheWindowAndBringsTheMainWindowBack)
{
    QWidget mainWindow;
    open(1, 0);
    window->mainWindow = &mainWindow;
    listen();
    window->beginClosing();
    main.advance(2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(mainWindow.isVisible());
    main.advance(0.1);
    EXPECT_TRUE(mainWindow.isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the closed window is gone";
}

TEST_F(LiveWindow, AWindowClosedBySignOutStopsTheInterviewAtOnce)
{
    open(1, 0);
    listen();
    window->close(); // as a sign-out closes every other window
    EXPECT_EQ(s().state(), InterviewSession::State::Closing);
    stops.runPending();
    EXPECT_FALSE(recorder->recorder().isStarted());
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

TEST_F(LiveWindow, AnExpiredLoginStopsTheInterviewAndItsWindowGoesWithTheOthers)
{
    env.secrets.write("LOGIN_TOKEN", "user-tok");
    open(1, 0);
    listen();
    env.fake.queue("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 401}}, 401));
    main.advance(10);
    ASSERT_TRUE(pump([&] { return env.logins.shown == 1; }));
    EXPECT_EQ(s().state(), InterviewSession::State::Closing);
    // What the login window does once it is open: every other window is closed.
    qm::WidgetLoginWindows::closeEveryWindowBut(nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the closed window is gone";
    EXPECT_FALSE(AIInterviewDetailController::running()) << "the next interview gets a window of its own";
}

TEST_F(LiveWindow, OnlyOneInterviewRunsAtATime)
{
    open(1, 0);
    EXPECT_EQ(AIInterviewDetailController::running(), window.data());
    EXPECT_TRUE(AIInterviewDetailController::raiseRunning());
    auto* again = AIInterviewDetailController::showInterview(settings(1, 0), 2, "AI面试2", nullptr);
    EXPECT_EQ(again, window.data()) << "the running window comes forward instead of a second one";
    delete window.data();
    EXPECT_FALSE(AIInterviewDetailController::running());
    EXPECT_FALSE(AIInterviewDetailController::raiseRunning());
}

// ---- one interview, end to end -------------------------------------------------------------

namespace {
double rms16(const QByteArray& pcm)
{
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0;
}
} // namespace

// The recording's file fails, at the start or midway: the live window says so once, and the
// transcript still grows.
struct FileProblemCase {
    const char* name;
    bool atStart; // the file cannot be created (its name is taken by a folder)
    QString title;
    QString message;
};
void PrintTo(const FileProblemCase& c, std::ostream* os) { *os << c.name; }

class LiveWindowFileProblems : public LiveWindow, public testing::WithParamInterface<FileProblemCase> {};

TEST_P(LiveWindowFileProblems, AreSaidOnceAndListeningGoesOn)
{
    const FileProblemCase& c = GetParam();
    const QString file = paths.documents() + QStringLiteral("/AI面试1.wav");
    if (c.atStart) {
        ASSERT_TRUE(QDir().mkpath(file));
    }
    open(1, 0);
    listen();
    if (!c.atStart) {
        ASSERT_TRUE(pump([&] { return QFile::exists(file); }));
        server->runCycles(20);
        ASSERT_TRUE(QFile::remove(file));
    }
    server->runCycles(150); // 1.6 s of audio
    ASSERT_TRUE(pump([&] { return env.alerts.alerts().size() == 1; }));
    const qm::Alert alert = env.alerts.alerts().front();
    EXPECT_EQ(alert.messageText, c.title);
    EXPECT_TRUE(alert.informativeText.contains(c.message)) << alert.informativeText.toStdString();
    EXPECT_FALSE(alert.informativeText.contains(QStringLiteral("（"))) << "the system's error text belongs in the log";

    ASSERT_TRUE(pump([&] { return speech.receivedPcmSize() >= 16000; })) << "the speech service hears the audio";
    speech.sendPhrase(QStringLiteral("还在听。"));
    ASSERT_TRUE(pump([&] { return s().topArr().size() == 1; })) << "recognition goes on";
    server->runCycles(150);
    drain();
    EXPECT_EQ(env.alerts.alerts().size(), 1u) << "said once";
    EXPECT_EQ(s().state(), InterviewSession::State::Listening);
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowFileProblems,
    testing::Values(FileProblemCase{"CannotBeCreated", true, "无法创建录音文件", "本次面试不保存录音"},
                    FileProblemCase{"DeletedMidway", false, "录音已停止", "录音文件已被删除"}),
    [](const auto& info) { return std::string(info.param.name); });

// The speech service refuses the token, or cannot be kept even by reconnecting: listening ends,
// and the alert says which of the two happened.
struct SpeechEndCase {
    const char* name;
    std::function<void(FakeSpeechService&)> fault; // before the window opens
    QString informativeText;
};
void PrintTo(const SpeechEndCase& c, std::ostream* os) { *os << c.name; }

class LiveWindowSpeechEnds : public LiveWindow, public testing::WithParamInterface<SpeechEndCase> {};

TEST_P(LiveWindowSpeechEnds, EndListeningWithAnAlertThatNamesTheCause)
{
    const SpeechEndCase& c = GetParam();
    qm::SpeechConnectionLimits limits;
    limits.backoff = {std::chrono::milliseconds(20)};
    limits.maxReconnections = 2;
    speechLimits = limits;
    c.fault(speech);
    open(1, 0);
    ASSERT_TRUE(pump([&] { return s().state() == InterviewSession::State::Listening; }));
    ASSERT_TRUE(pump([&] {
        server->runCycles(5); // the microphone speaks on
        return !env.alerts.alerts().empty();
    }));
    drain();
    ASSERT_EQ(env.alerts.alerts().size(), 1u);
    EXPECT_EQ(env.alerts.alerts()[0].messageText, QStringLiteral("错误"));
    EXPECT_EQ(env.alerts.alerts()[0].informativeText, c.informativeText);
    EXPECT_FALSE(s().isTranslating()) << "listening has ended";
    ASSERT_TRUE(pump([&] { return s().state() == InterviewSession::State::Stopped; }));
    EXPECT_EQ(reportStatuses(), (QList<int>{2}));
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowSpeechEnds,
    testing::Values(
        SpeechEndCase{"TokenRefused", [](FakeSpeechService& s) { s.refuseUpgrades(401); },
                      QStringLiteral("token已失效，请重新开始")},
        SpeechEndCase{"ServiceUnavailable", [](FakeSpeechService& s) { s.refuseUpgrades(503); },
                      QStringLiteral("语音服务连接中断，请检查网络后重新开始")},
        SpeechEndCase{"ErrorCloseOnEveryConnection",
                      [](FakeSpeechService& s) {
                          s.failConnections(FakeSpeechService::FaultPlan{FakeSpeechService::Fault::Close, 1011, 1, -1, -1});
                      },
                      QStringLiteral("语音服务连接中断，请检查网络后重新开始")}),
    [](const auto& info) { return std::string(info.param.name); });

// The history cannot take the transcript at all (here its table went missing): the window says so
// once, and the rows still appear.
TEST_F(LiveWindow, AHistoryThatCannotTakeTheTranscriptIsSaidOnce)
{
    open(1, 1);
    listen();
    {
        SqliteDatabase other(paths.documents() + QStringLiteral("/%1/history.sqlite").arg(HistoryStore::directoryName));
        other.execute("DROP TABLE translationDetailRecord");
    }
    s().recognitionFinished(QStringLiteral("第一句"));
    s().recognitionFinished(QStringLiteral("第二句"));
    // The lines go to the store's queue; the report comes from there.
    ASSERT_TRUE(pump([&] { return !env.alerts.alerts().empty(); }));
    store->fetchAllHistory(); // after both inserts on the store's queue
    drain();
    ASSERT_EQ(env.alerts.alerts().size(), 1u);
    EXPECT_EQ(env.alerts.alerts()[0].messageText, HistoryStore::problemTitle);
    EXPECT_EQ(s().topArr().size(), 2);
    EXPECT_EQ(window->topTableView()->model()->rowCount(), 2);
}

// The alerts of the live window as the application shows them (real message boxes). While one is
// up, the window still takes its close button (no modal box blocks it); an alert about a lock
// that passes is taken back with a short toast once the held lines are written; and closing the
// window takes every alert of the interview with it.
class LiveWindowAlerts : public LiveWindow {
protected:
    LiveWindowAlerts()
    {
        HistoryStore::Options o;
        o.busyTimeoutMs = 20;
        o.retrySeconds = 2;
        o.lockNoticeSeconds = 10;
        o.timer = &main;
        store = std::make_unique<HistoryStore>(paths, o);
        alerts = &presenter;
    }
    ~LiveWindowAlerts() override
    {
        for (QMessageBox* box : shownBoxes())
            delete box;
    }
    static QList<QMessageBox*> shownBoxes()
    {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                boxes << box;
        return boxes;
    }
    // Holds the database from another connection until the store tells the user.
    void lockUntilTold(SqliteDatabase& other)
    {
        other.execute("BEGIN EXCLUSIVE");
        s().recognitionFinished(QStringLiteral("锁住时的一句"));
        for (int i = 0; i < 8 && shownBoxes().isEmpty(); ++i) {
            main.advance(2);
            store->heldWrites();
            pump([&] { return !shownBoxes().isEmpty(); }, 200);
        }
    }

    qm::MessageBoxAlertPresenter presenter;
};

TEST_F(LiveWindowAlerts, ALockThatPassesTakesItsAlertBackWithAToast)
{
    open(1, 0);
    listen();
    SqliteDatabase other(paths.documents() + QStringLiteral("/%1/history.sqlite").arg(HistoryStore::directoryName));
    lockUntilTold(other);
    const auto boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->informativeText().contains(QStringLiteral("正被其他程序占用"))) << boxes[0]->informativeText().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "the alert is modal: the live window's close button would do nothing";

    other.execute("ROLLBACK");
    main.advance(2);
    store->heldWrites();
    EXPECT_TRUE(pump([&] { return shownBoxes().isEmpty(); })) << "the alert stays up after the lock cleared";
    EXPECT_TRUE(hud.contains(QStringLiteral("toast:") + AIInterviewDetailController::historyRecoveredText)) << hud.join(' ').toStdString();
    EXPECT_EQ(store->fetchTranslations(1).size(), 1);
    EXPECT_EQ(s().state(), InterviewSession::State::Listening);
}

// The history's disk fills up during the interview. Its alert is shown as a lock's is, also when
// another alert of the interview (the recording's, which the full disk stops too) is up before it:
// it then follows once that one is answered. Its all-clear follows only an alert the user saw: one
// still waiting its turn when the disk has room again is withdrawn without a word.
struct FullDiskCase {
    const char* name;
    bool recordingAlertFirst;
    bool answerRecordingAlert;
    bool historyAlertSeen;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
class LiveWindowFullDisk : public LiveWindowAlerts, public testing::WithParamInterface<FullDiskCase> {
protected:
    LiveWindowFullDisk()
    {
        HistoryStore::Options o;
        o.busyTimeoutMs = 20;
        o.retrySeconds = 2;
        o.timer = &main;
        store = std::make_unique<HistoryStore>(paths, o); // its files through the filling disk
    }
    static QStringList boxTexts()
    {
        QStringList texts;
        for (QMessageBox* box : shownBoxes())
            texts << box->text();
        return texts;
    }
    damaged::FullDisk disk;
};

TEST_P(LiveWindowFullDisk, TheAlertIsShownAndOnlyASeenOneIsTakenBackWithAToast)
{
    const auto& c = GetParam();
    open(1, 0);
    listen();
    if (c.recordingAlertFirst) {
        emit s().recordingProblem(QMRecorderManager::problemTitle,
                                  QStringLiteral("磁盘空间已满，录音保存到此刻为止，识别和回答照常进行。"));
        ASSERT_TRUE(pump([&] { return shownBoxes().size() == 1; }));
    }
    disk.fill();
    s().recognitionFinished(QStringLiteral("满盘时的一句"));
    store->heldWrites();
    drain();
    EXPECT_GE(store->heldWrites(), 1u);
    if (c.answerRecordingAlert) {
        ASSERT_EQ(boxTexts(), QStringList{QMRecorderManager::problemTitle});
        QTest::mouseClick(shownBoxes()[0]->buttons().at(0), Qt::LeftButton);
        drain();
    }
    if (c.historyAlertSeen) {
        ASSERT_TRUE(pump([&] { return boxTexts() == QStringList{HistoryStore::problemTitle}; })) << boxTexts().join(' ').toStdString();
        EXPECT_TRUE(shownBoxes()[0]->informativeText().startsWith(QStringLiteral("磁盘空间已满。")))
            << shownBoxes()[0]->informativeText().toStdString();
    } else {
        EXPECT_EQ(boxTexts(), QStringList{QMRecorderManager::problemTitle}) << "the history's alert waits its turn";
    }

    disk.free();
    main.advance(2);
    EXPECT_EQ(store->heldWrites(), 0u);
    drain();
    EXPECT_EQ(store->fetchTranslations(1).size(), 1);
    EXPECT_FALSE(boxTexts().contains(HistoryStore::problemTitle)) << "the alert stays up once the disk has room";
    EXPECT_EQ(hud.contains(QStringLiteral("toast:") + AIInterviewDetailController::historyRecoveredText), c.historyAlertSeen)
        << hud.join(' ').toStdString();
    if (!c.historyAlertSeen) {
        QTest::mouseClick(shownBoxes()[0]->buttons().at(0), Qt::LeftButton);
        drain();
        EXPECT_TRUE(shownBoxes().isEmpty()) << "a problem that has passed is not told afterwards";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowFullDisk,
    testing::Values(FullDiskCase{"Alone", false, false, true},
                    FullDiskCase{"AfterTheRecordingAlertIsAnswered", true, true, true},
                    FullDiskCase{"BehindTheRecordingAlertUntilTheDiskHasRoom", true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The live window is closed while the history's alert is up; the rows it held are written once the
// lock lifts, and the all-clear is shown on the main window the user is back on.
TEST_F(LiveWindowAlerts, AnAllClearAfterTheLiveWindowHasGoneIsShownOnTheMainWindow)
{
    QWidget mainWindow; // hidden during the interview, as the start page leaves it
    mainWindow.resize(750, 500);
    qm::WindowRegistry::shared().setMainWindow(&mainWindow);
    const auto forgetMainWindow = qScopeGuard([] { qm::WindowRegistry::shared().setMainWindow(nullptr); });
    open(1, 0, 0, 0, /*realHud*/ true);
    window->mainWindow = &mainWindow;
    listen();
    SqliteDatabase other(paths.documents() + QStringLiteral("/%1/history.sqlite").arg(HistoryStore::directoryName));
    lockUntilTold(other);
    ASSERT_EQ(shownBoxes().size(), 1);

    window->beginClosing(); // the close button
    stops.runPending();
    EXPECT_TRUE(pump([&] { return !recorder->recorder().isStarted(); }));
    main.advance(InterviewSession::savingSeconds + InterviewSession::showMainDelaySeconds);
    ASSERT_TRUE(pump([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    })) << "the live window goes";
    ASSERT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(shownBoxes().isEmpty());
    ProgressHUD::shared().hide(false);

    other.execute("ROLLBACK");
    main.advance(2);
    store->heldWrites();
    ASSERT_TRUE(pump([&] { return ProgressHUD::shared().isShowing(); }, 2000)) << "no all-clear anywhere";
    EXPECT_EQ(ProgressHUD::shared().statusText(), AIInterviewDetailController::historyRecoveredText);
    EXPECT_EQ(ProgressHUD::shared().view()->window(), &mainWindow);
    EXPECT_EQ(store->fetchTranslations(1).size(), 1);

    // Said once: a later problem and its end, with no window to tell, bring no second one.
    ProgressHUD::shared().hide(false);
    other.execute("BEGIN EXCLUSIVE");
    TranslationDetailRecord later;
    later.historyId = 1;
    later.timeStr = 9;
    later.sourceText = QStringLiteral("后来的一句");
    store->insertTranslation(later);
    main.advance(20);
    store->heldWrites();
    other.execute("ROLLBACK");
    main.advance(2);
    store->heldWrites();
    drain();
    EXPECT_FALSE(ProgressHUD::shared().isShowing());
}

// Closing the window, by its close button's sequence or by something else, stops the interview and
// takes the alert with it at once.
class LiveWindowAlertsClose : public LiveWindowAlerts, public testing::WithParamInterface<bool> {};

TEST_P(LiveWindowAlertsClose, ClosingTheWindowStopsTheInterviewAndTakesTheAlertAlong)
{
    const bool closeButton = GetParam();
    open(1, 0);
    listen();
    SqliteDatabase other(paths.documents() + QStringLiteral("/%1/history.sqlite").arg(HistoryStore::directoryName));
    lockUntilTold(other);
    ASSERT_EQ(shownBoxes().size(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the alert blocks the live window's close button";

    if (closeButton)
        window->beginClosing(); // what the close button runs
    else
        window->window()->close();
    EXPECT_EQ(s().state(), InterviewSession::State::Closing);
    EXPECT_TRUE(pump([&] { return shownBoxes().isEmpty(); })) << "the alert outlives the interview";
    stops.runPending();
    EXPECT_TRUE(pump([&] { return !recorder->recorder().isStarted(); }));
    other.execute("ROLLBACK");
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWindowAlertsClose, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CloseButton" : "ClosedByOthers"; });

// An alert raised elsewhere while the interview runs (here the backend client's, about a request
// that found no server) blocks no window either: the live window's close still stops the
// interview, and the alert goes with it. Over the main window, outside an interview, the same
// alert stays modal.
TEST_F(LiveWindowAlerts, ABackendAlertDuringTheInterviewLeavesTheCloseButtonWorking)
{
    QWidget mainWindow; // ordered out during the interview, as the start page does
    qm::WindowRegistry::shared().setMainWindow(&mainWindow);
    const auto forgetMainWindow = qScopeGuard([] { qm::WindowRegistry::shared().setMainWindow(nullptr); });
    quint16 deadPort = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        deadPort = gone.serverPort();
    }
    qm::ManualExecutor backendClock;
    HttpDatas backend(HttpDatas::Collaborators{env.defaults, env.secrets, backendClock, presenter, env.logins, QString(),
                                               "9.8.7", [] { return false; }});
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/user/info").arg(deadPort);
    const auto raiseBackendAlert = [&] {
        bool failed = false;
        backend.request(nowhere, HttpDatas::Method::Get, std::nullopt,
                        [&](ResponseState, const std::optional<QJsonValue>&, const std::optional<QString>&) {
                            failed = true;
                        });
        ASSERT_TRUE(pump([&] { return failed; }));
        backendClock.advance(1);
        ASSERT_TRUE(pump([&] { return shownBoxes().size() == 1; })) << "the backend's alert is shown";
    };

    open(1, 0);
    listen();
    raiseBackendAlert();
    EXPECT_FALSE(shownBoxes()[0]->isModal()) << "the alert blocks the live window's close button";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "the alert is modal: the live window's close button would do nothing";

    window->beginClosing(); // what the close button runs
    EXPECT_EQ(s().state(), InterviewSession::State::Closing);
    EXPECT_TRUE(pump([&] { return shownBoxes().isEmpty(); })) << "the alert outlives the interview";
    stops.runPending();
    EXPECT_TRUE(pump([&] { return !recorder->recorder().isStarted(); }));

    // Once the interview window is gone, the main window's alerts are as before.
    main.advance(2.1);
    ASSERT_TRUE(pump([&] { return window.isNull() || !window->isVisible(); })) << "the live window goes";
    mainWindow.show();
    mainWindow.activateWindow();
    raiseBackendAlert();
    EXPECT_TRUE(shownBoxes()[0]->isModal()) << "the main window's alert is modal, as before";
}

TEST_F(LiveWindow, AWholeInterviewFromOpeningToClosing)
{
    // The start page routed system sound before opening the window, and ordered the main window out.
    router->switchToSystemAudio();
    main.advance(1);
    const AudioObjectID multiOutput = server->deviceWithUID("kez-Multi-Output_UID");
    ASSERT_NE(multiOutput, 0u);
    QWidget mainWindow;
    open(/*modelType*/ 1, /*antoAnswerType*/ 0, /*sequenceType*/ 0, /*deviceType*/ 1);
    window->mainWindow = &mainWindow;
    listen();
    EXPECT_EQ(hud.first(), "show:Loading...");
    EXPECT_EQ(hud.last(), "hide");

    // The meeting plays a 440 Hz tone on the system output; it reaches the speech service and the file.
    const UInt32 player = server->addOutputClient(kAudioObjectSystemObject, [](const qm::IOBuffer& b) {
        for (UInt32 i = 0; i < b.frames; ++i) {
            const auto v = Float32(0.4 * std::sin(2 * M_PI * 440 * (b.sampleTime + i) / b.sampleRate));
            for (UInt32 c = 0; c < b.channels; ++c)
                b.data[i * b.channels + c] += v;
        }
    });
    ASSERT_NE(player, 0u);
    server->runCycles(100);
    ASSERT_TRUE(pump([&] { return speech.receivedPcmSize() >= 16000; }));
    EXPECT_GT(rms16(speech.receivedPcm().right(8000)), 0.2) << "the service hears the tone";

    auto answer = env.fake.stream("POST", "/ai/meeting");
    main.advance(2);
    speech.sendHypothesis(QStringLiteral("请介绍"));
    ASSERT_TRUE(pump([&] { return window->topTableView()->model()->rowCount() == 1; }));
    main.advance(3);
    speech.sendPhrase(QStringLiteral("请介绍一下你自己。"));
    ASSERT_TRUE(pump([&] { return s().topArr().size() == 1; }));
    EXPECT_EQ(window->topTableView()->model()->rowCount(), 1);
    ASSERT_TRUE(answer->waitForClient());
    answer->writeLine(answerLine(QStringLiteral("我是")));
    answer->writeLine(answerLine(QStringLiteral("一名工程师。")));
    answer->writeLine(answerLine("@@"));
    answer->finish();
    ASSERT_TRUE(pump([&] { return s().runningAnswerCount() == 0; }));
    EXPECT_EQ(window->bottomTableView()->model()->rowCount(), 1);
    server->runCycles(20);
    server->removeClient(player);

    // Close with the window's close button.
    window->beginClosing();
    stops.runPending();
    main.advance(2);
    EXPECT_FALSE(window->isVisible());
    main.advance(0.1);
    EXPECT_TRUE(mainWindow.isVisible()) << "the main window is back";
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; })) << "the final report was sent";

    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].sourceText, "请介绍一下你自己。");
    EXPECT_EQ(lines[0].startTime, 2);
    EXPECT_EQ(lines[0].aiResultText, "我是一名工程师。");
    const WavFile wav = WavFile::read(paths.documents() + "/AI面试1.wav");
    ASSERT_TRUE(wav.ok);
    ASSERT_GT(wav.samples.size(), 16000u);
    double sum = 0;
    for (std::size_t i = wav.samples.size() - 4000; i < wav.samples.size() - 1000; ++i)
        sum += double(wav.samples[i]) * wav.samples[i];
    EXPECT_GT(std::sqrt(sum / 3000), 0.2) << "the file holds the tone";
    EXPECT_EQ(server->defaultDevice(false), speakers) << "the devices are restored";
    EXPECT_EQ(server->defaultDevice(true), mic);
    EXPECT_EQ(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

// Qt closes every window before it says the application is about to quit: the ordered quit tells
// the interview first, so that it finishes its recording and its order while its window is open.
TEST_F(LiveWindow, QuittingDuringAnInterviewReportsBeforeTheEndAndLeavesTheRouting)
{
    router->switchToSystemAudio();
    main.advance(1);
    ASSERT_NE(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
    QuitSequence quit(main);
    quit.install();
    open(/*modelType*/ 1, /*antoAnswerType*/ 0, /*sequenceType*/ 0, /*deviceType*/ 1);
    listen();
    server->setDefaultDevice(true, mic); // the test speaks into the microphone
    speak();

    // The queues of the test run with the application's event loop, as the main queue would.
    QTimer queues;
    queues.callOnTimeout([this] {
        main.runPending();
        stops.runPending();
    });
    queues.start(1);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer guard;
    guard.callOnTimeout([] { QCoreApplication::exit(3); });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    queues.stop();

    EXPECT_EQ(reportStatuses(), QList<int>{2}) << "the final report was answered before the event loop ended";
    EXPECT_FALSE(recorder->recorder().isStarted());
    const WavFile wav = WavFile::read(recorder->outputFileURL());
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_NE(server->deviceWithUID("kez-Multi-Output_UID"), 0u) << "quitting leaves the routing in place";
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the window went with the quit";
}

