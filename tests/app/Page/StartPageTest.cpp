// ctest-labels: ui
#include "platform/ui/Images.h"
#include "PageFixture.h"
#include "../Store/DamagedFiles.h"

#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"
#include "app/Page/AIInterviewPages/LanguageListViewController.h"
#include "app/Store/DateStamps.h"

#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

namespace {

// Cast to qint64 this becomes 1740810153, which the tests expect as the record id, while a
// record's timeStr keeps the .75. A whole number here could not tell the two apart.
constexpr double kNow = 1'740'810'153.75; // a start time with a fraction of a second

// The arguments of one call to the live.open hook. The hook appends an entry before it decides
// whether to hand back a window, so a refused opening is recorded too.
struct OpenedWindow {
    AIInterviewModel model;
    qint64 id = 0;
    QString title;
    QWidget* mainWindow = nullptr;
};

// Runs the start page against the fakes of PageFixture, with the live window replaced by a hook
// that records its arguments. The page is built by the first call to page(), so a test seeds
// settings, user and store first, then clicks, and afterwards reads the recorded hooks, the
// defaults, the store and the router.
class StartPageTest : public PageFixture {
protected:
    StartPageTest()
    {
        // The page is shown at 750 x 500 inside this window, and the window is registered so that
        // the page's start finds a main window in the registry.
        mainWindow.resize(1000, 700);
        windows.setMainWindow(&mainWindow);
    }

    // Builds, shows and settles the page on the first call and returns the same page afterwards.
    // Whatever the page reads while loading must be in defaults before that call; a change made
    // later reaches it through the hooks or a fresh read of the defaults.
    InterviewSettingViewController& page()
    {
        if (!page_) {
            // The collaborators hold plain pointers such as store.get(), taken at this moment. A
            // test that replaces the store has to do it before its first page() call, or the page
            // would keep pointing at the destroyed one.
            InterviewSettingViewController::Collaborators c = startPageCollaborators();
            c.checkMicrophonePermission = [this] { ++permissionChecks; };
            // The hooks capture this and read the members when they are called, so a test can
            // change now, running or openWindows between two clicks without building a new page.
            c.now = [this] { return now; };
            c.live.raiseRunning = [this] { return running; };
            c.live.open = [this](const AIInterviewModel& model, qint64 id, const QString& title, QWidget* main) -> QWidget* {
                opened.append({model, id, title, main});
                // A null result stands for a live window that could not be opened, and the page
                // must then undo its start.
                if (!openWindows)
                    return nullptr;
                auto* live = new QWidget;
                live->setAttribute(Qt::WA_DeleteOnClose);
                // Kept for the destructor, since the window is created without a parent that would
                // delete it.
                liveWindows.append(live);
                return live;
            };
            page_ = new InterviewSettingViewController(c, &mainWindow);
            page_->resize(750, 500);
            mainWindow.show();
            page_->show();
            settle();
        }
        return *page_;
    }

    ~StartPageTest() override
    {
        for (QWidget* w : liveWindows)
            delete w;
    }

    QWidget mainWindow;
    InterviewSettingViewController* page_ = nullptr;
    double now = kNow;
    // What live.raiseRunning answers: true tells the page that an interview is already on screen
    // and has been brought forward.
    bool running = false;
    bool openWindows = true;
    int permissionChecks = 0;
    QList<OpenedWindow> opened;
    QList<QWidget*> liveWindows;
};

// Calls the mapping directly on the class, so no page is built. The fallback differs by tag: an
// unknown title gives 0 for tag 0 but 1 for tags 1 to 3, so "其他" under tag 0 maps to 0 while "x"
// under tag 2 maps to 1.
TEST_F(StartPageTest, eachPopupTitleMapsToItsValueAndAnyOtherTitleToTheDefault)
{
    struct Case {
        int tag;
        QString title;
        qint64 value;
    } cases[] = {
        {0, "口语化短句(易读 地道)", 0}, {0, "正式长难句(专业 深度)", 1}, {0, "关键词模式(推荐 自然)", 2}, {0, "其他", 0},
        {1, "自动生成", 0}, {1, "点击生成", 1}, {1, "", 1},
        {2, "提示在下", 0}, {2, "提示在上", 1}, {2, "x", 1},
        {3, "是", 0}, {3, "否", 1}, {3, "Yes", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterviewSettingViewController::valueForTitle(c.tag, c.title), c.value) << c.tag << " " << c.title.toStdString();
}

// Starts from empty defaults. Showing the page has to write the interview settings and a language
// under each of the three keys, so later code finds stored values even if the user changes
// nothing.
TEST_F(StartPageTest, aFirstShowingStoresTheDefaultsAndNamesTheInputAStartWouldUse)
{
    page();
    EXPECT_EQ(page().voiceLabel()->text(), QStringLiteral("麦克风声音"));
    EXPECT_EQ(page().lelfLanguageLabel()->text(), QStringLiteral("中文（简体）"));
    EXPECT_EQ(page().rightLanguageLabel()->text(), QStringLiteral("英语（美国）"));
    for (int tag = 0; tag < 4; ++tag)
        EXPECT_EQ(page().popup(tag)->currentIndex(), 0) << tag;
    EXPECT_EQ(AIInterviewModel::stored(defaults), AIInterviewModel::defaultSettings());
    // Id 128 is the Chinese entry and 135 the American English one, matching the two label texts
    // checked above. The recognise-only source and the translation source have separate keys and
    // both begin at 128.
    EXPECT_EQ(LanguageListModel::stored(defaults, LanguageListModel::chinaKey)->ID, 128);
    EXPECT_EQ(LanguageListModel::stored(defaults, LanguageListModel::leftKey)->ID, 128);
    EXPECT_EQ(LanguageListModel::stored(defaults, LanguageListModel::rightKey)->ID, 135);
}

TEST_F(StartPageTest, aStoredSystemSoundChoiceShowsSystemSound)
{
    // Stored before the first page() call, because this checks what the page shows on loading.
    // Each value differs from the default, so a page that ignored the stored settings would fail.
    AIInterviewModel stored = AIInterviewModel::defaultSettings();
    stored.deviceType = 1;
    stored.generateAnswerType = 2;
    stored.sequenceType = 1;
    AIInterviewModel::store(defaults, stored);
    EXPECT_EQ(page().voiceLabel()->text(), QStringLiteral("系统声音"));
    EXPECT_EQ(page().popup(0)->currentText(), QStringLiteral("关键词模式(推荐 自然)"));
    EXPECT_EQ(page().popup(2)->currentText(), QStringLiteral("提示在上"));
}

// Guards against the page writing back the copy it loaded. Both pages share one stored model, so a
// pop-up change has to read the current model, replace its own field and store the result.
TEST_F(StartPageTest, eachPopupStoresItsOwnFieldAndKeepsTheSettingsPageFields)
{
    struct Case {
        int tag;
        int index;
        // A pointer to the member the pop-up should change, which lets one loop check four
        // different fields through stored.*c.field.
        qint64 AIInterviewModel::*field;
    } cases[] = {
        {0, 2, &AIInterviewModel::generateAnswerType},
        {1, 1, &AIInterviewModel::antoAnswerType},
        {2, 1, &AIInterviewModel::sequenceType},
        {3, 1, &AIInterviewModel::modelType},
    };
    // Loads the page before the loop, so the copy it may hold is older than the changes stored in
    // each round.
    page();
    for (const Case& c : cases) {
        // The AI settings page changes its fields while this page stays loaded.
        AIInterviewModel other = *AIInterviewModel::stored(defaults);
        other.deviceType = 1;
        other.answerFontSize = 22;
        other.positioname = QStringLiteral("C++ 工程师");
        AIInterviewModel::store(defaults, other);

        // The selection moves one item per key press, so index 2 is reached by way of index 1 and
        // the check sees what the last step stored. The stored value equals the item index for all
        // four pop-ups.
        choose(page().popup(c.tag), c.index);
        const AIInterviewModel stored = *AIInterviewModel::stored(defaults);
        EXPECT_EQ(stored.*c.field, c.index) << c.tag;
        EXPECT_EQ(stored.deviceType, 1) << c.tag;
        EXPECT_EQ(stored.answerFontSize, 22) << c.tag;
        EXPECT_EQ(stored.positioname, QStringLiteral("C++ 工程师")) << c.tag;
    }
}

// The left label has two sources: leftKey while translation is on and chinaKey while it is off.
// Storing English under the first and Japanese under the second makes a mix-up visible, as their
// defaults are the same language.
TEST_F(StartPageTest, turningTranslationOffShowsTheRecognitionLanguageAndHidesTheTarget)
{
    LanguageListModel english = LanguageListModel::defaultFor(LanguageListModel::rightKey);
    LanguageListModel japanese = english;
    japanese.ID = 140;
    japanese.name = QStringLiteral("日语");
    LanguageListModel::store(defaults, LanguageListModel::chinaKey, japanese);
    LanguageListModel::store(defaults, LanguageListModel::leftKey, english);

    page();
    EXPECT_EQ(page().lelfLanguageLabel()->text(), QStringLiteral("英语（美国）"));
    EXPECT_TRUE(page().rightLanguageLabel()->isVisible());

    // Item 1 stores modelType 1, which means no translation: the label changes from English to
    // Japanese and the target language with its caption disappears. Going back to item 0 must
    // restore all of it from the stored keys.
    choose(page().popup(3), 1); // "否"
    EXPECT_EQ(page().lelfLanguageLabel()->text(), QStringLiteral("日语"));
    EXPECT_FALSE(page().outputLabel()->isVisible());
    EXPECT_FALSE(page().rightLanguageLabel()->isVisible());

    choose(page().popup(3), 0); // "是"
    EXPECT_EQ(page().lelfLanguageLabel()->text(), QStringLiteral("英语（美国）"));
    EXPECT_TRUE(page().outputLabel()->isVisible());
    EXPECT_TRUE(page().rightLanguageLabel()->isVisible());
}

TEST_F(StartPageTest, theSettingsIconAsksForTheSettingsPage)
{
    QVariantMap received;
    QObject receiver;
    // Observed before the click, as the message is expected by the time the click returns. The
    // whole map is compared, so an additional key in the message fails the test as well.
    notifications.observe(QStringLiteral("AiSettingNotification"), &receiver, [&](const QVariantMap& info) { received = info; });
    QTest::mouseClick(page().settingsButton(), Qt::LeftButton);
    EXPECT_EQ(received, (QVariantMap{{QStringLiteral("message"), QStringLiteral("打开设置")}}));
    // It shows the gear, not some other stock icon.
    const QImage shown = page().settingsButton()->icon().pixmap(QSize(24, 24)).toImage();
    EXPECT_EQ(shown, qm::Images::icon(QStringLiteral("action")).pixmap(QSize(24, 24)).toImage());
    // Two null images compare equal, so without this check a missing icon file would let the
    // comparison above pass.
    EXPECT_FALSE(shown.isNull());
}

// --- the language picker ----------------------------------------------------------------------

QJsonArray languages()
{
    // Five rows chosen for the filter tests: "英" matches two of them, "日" matches one, and
    // "French" has a capital letter for the search in the other case.
    QJsonArray list;
    const std::pair<int, const char*> rows[] = {{128, "中文（简体）"}, {135, "英语（美国）"}, {136, "英语（英国）"}, {140, "日语"}, {150, "French"}};
    for (const auto& [id, name] : rows)
        list.append(QJsonObject{{"ID", id}, {"name", QString::fromUtf8(name)}, {"original_key", "k"}, {"translation_key", "t"}});
    return list;
}

// Gives the row texts in display order, so a comparison checks the filter and the order together.
QStringList rowTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Opens the picker for each label and mode and follows one pick through to the defaults. The left
// label asks for side "1" in both modes, yet its pick goes to leftKey while translating and to
// chinaKey otherwise, so the side alone does not decide the key.
TEST_F(StartPageTest, eachLanguageLabelAsksForItsSideAndStoresThePickUnderItsKey)
{
    reply("GET", "/api/v1/language/list", languages());
    struct Case {
        bool translating;
        // A pointer to the label's accessor, because the label itself exists once the page is
        // built.
        QLabel* (InterviewSettingViewController::*label)() const;
        QString side;
        QString key;
    } cases[] = {
        {true, &InterviewSettingViewController::lelfLanguageLabel, "1", LanguageListModel::leftKey},
        {true, &InterviewSettingViewController::rightLanguageLabel, "2", LanguageListModel::rightKey},
        {false, &InterviewSettingViewController::lelfLanguageLabel, "1", LanguageListModel::chinaKey},
    };
    int asked = 0;
    for (const Case& c : cases) {
        // Empties the key first, so the id found at the end of the round must come from this pick.
        LanguageListModel::store(defaults, c.key, std::nullopt);
        choose(page().popup(3), c.translating ? 0 : 1);
        QLabel* label = (page().*c.label)();
        QTest::mouseClick(label, Qt::LeftButton);
        // The expected total grows by one each round, which shows that opening the picker sends
        // exactly one request and does not reuse the list of the round before.
        const auto requests = requestsTo("/api/v1/language/list", ++asked);
        ASSERT_EQ(requests.size(), asked);
        EXPECT_EQ(requests.last().queryItem("source"), c.side);
        LanguageListViewController* picker = page().languagePicker();
        ASSERT_NE(picker, nullptr);
        // The rows come with the reply, after the picker is already open, so the test has to wait
        // for all five before it types.
        ASSERT_TRUE(qm::EventPump::until([&] { return picker->tableView()->count() == 5; }));

        typeText(picker->searchField(), QStringLiteral("日"));
        // Row 0 is Japanese (140) only because of the filter; in the full list row 0 is Chinese
        // (128). A pick that used the unfiltered position would store the wrong id.
        picker->tableView()->item(0)->setSelected(true);
        settle();
        EXPECT_EQ(label->text(), QStringLiteral("日语"));
        EXPECT_EQ(LanguageListModel::stored(defaults, c.key)->ID, 140) << c.key.toStdString();
        // The popover closes some time after the pick. Waiting for that keeps the next round from
        // finding the old picker.
        EXPECT_TRUE(qm::EventPump::until([&] { return page().popover() == nullptr; }));
    }
    // The recognise-only pick left the translate-mode source alone.
    EXPECT_EQ(LanguageListModel::stored(defaults, LanguageListModel::leftKey)->ID, 140);
}

// A picker with nothing to pick from says why instead of standing empty.
TEST_F(StartPageTest, aFailedOrEmptyLanguageListIsSaidInThePicker)
{
    struct Case {
        const char* name;
        qm::FakeBackend::Reply reply;
        QString said;
    };
    // The message sent by the backend takes precedence, both for a refusal and for an empty list
    // with code 0. The picker's own texts fill in when no message came, with one wording for a
    // failed connection and another for an empty list.
    const Case cases[] = {
        {"refused", qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", "暂不支持"}}), QStringLiteral("暂不支持")},
        {"no connection", qm::FakeBackend::Reply::closeWithoutReply(), QStringLiteral("语言列表加载失败，请检查网络后重试")},
        {"empty with a message", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"message", "维护中"}, {"data", QJsonArray{}}}),
         QStringLiteral("维护中")},
        {"empty", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"data", QJsonArray{}}}), QStringLiteral("暂无可选语言")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("GET", "/api/v1/language/list", c.reply);
        QTest::mouseClick(page().rightLanguageLabel(), Qt::LeftButton);
        LanguageListViewController* picker = page().languagePicker();
        ASSERT_NE(picker, nullptr);
        // isHidden() reads the label's own state, whether or not the windows around it are
        // visible.
        ASSERT_TRUE(qm::EventPump::until([&] { return !picker->messageLabel()->isHidden(); }));
        EXPECT_EQ(picker->messageLabel()->text(), c.said);
        EXPECT_EQ(picker->tableView()->count(), 0);
        // Closes this picker so that the next click opens a new one, which loads the list again
        // under the next reply.
        picker->dismiss();
        settle();
    }
    // After four rounds without rows a good reply must fill the picker and keep the message
    // hidden, so an earlier failure leaves nothing behind.
    reply("GET", "/api/v1/language/list", languages());
    QTest::mouseClick(page().rightLanguageLabel(), Qt::LeftButton);
    LanguageListViewController* picker = page().languagePicker();
    ASSERT_TRUE(qm::EventPump::until([&] { return picker->tableView()->count() == 5; }));
    EXPECT_TRUE(picker->messageLabel()->isHidden());
}

TEST_F(StartPageTest, theSearchNarrowsByNameInEitherCaseAndAPickIsTheFilteredRow)
{
    reply("GET", "/api/v1/language/list", languages());
    QTest::mouseClick(page().rightLanguageLabel(), Qt::LeftButton);
    LanguageListViewController* picker = page().languagePicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(qm::EventPump::until([&] { return picker->tableView()->count() == 5; }));

    struct Case {
        QString typed;
        QStringList rows;
    } cases[] = {
        {"英", {"英语（美国）", "英语（英国）"}},
        {"FR", {"French"}},
        {"", {"中文（简体）", "英语（美国）", "英语（英国）", "日语", "French"}},
        {"xyz", {}},
    };
    for (const Case& c : cases) {
        // Each round starts from an empty field. The round with "" types nothing, so clearing
        // alone has to bring back all five rows, here after "FR" had narrowed them to one.
        picker->searchField()->clear();
        typeText(picker->searchField(), c.typed);
        EXPECT_EQ(rowTexts(picker->tableView()), c.rows) << c.typed.toStdString();
    }
    typeText(picker->searchField(), QStringLiteral("英"));
    picker->searchField()->clear();
    typeText(picker->searchField(), QStringLiteral("英"));
    // Row 1 under "英" is British English (136), whereas row 1 of the full list is American English
    // (135), which is also the default for this key. Finding 136 therefore shows that the filtered
    // row was stored.
    picker->tableView()->item(1)->setSelected(true);
    EXPECT_EQ(LanguageListModel::stored(defaults, LanguageListModel::rightKey)->ID, 136);
}

TEST_F(StartPageTest, aReplyWithoutALanguageArrayLeavesThePickerEmpty)
{
    // The data is an object where an array is expected. With no rows to wait for, the test looks
    // for the request and then settles, so that the reply has a chance to be handled before the
    // rows are counted.
    reply("GET", "/api/v1/language/list", QJsonObject{{"not", "a list"}});
    QTest::mouseClick(page().lelfLanguageLabel(), Qt::LeftButton);
    LanguageListViewController* picker = page().languagePicker();
    ASSERT_NE(picker, nullptr);
    requestsTo("/api/v1/language/list");
    settle();
    EXPECT_EQ(picker->tableView()->count(), 0);
}

// --- the start ----------------------------------------------------------------------------------

TEST_F(StartPageTest, aMicrophoneStartStoresTheInterviewAndOpensTheLiveWindowOverAHiddenMainWindow)
{
    // A start needs a cached user; without one the click has no effect and the checks below would
    // find no record.
    storeUser();
    page();
    choose(page().popup(1), 1); // answers on request
    // Something else took the default input meanwhile: the start picks the microphone again.
    server->setDefaultDevice(true, speakers);
    QTest::mouseClick(page().startButton(), Qt::LeftButton);

    EXPECT_EQ(permissionChecks, 1);
    EXPECT_EQ(router->mode, QMInputMode::microphone);
    EXPECT_EQ(defaultInputName(), QStringLiteral("Built-in Microphone"));

    const QString title = QStringLiteral("AI面试") + fileStamp(kNow);
    const QList<HistoryRecord> records = store->fetchAllHistory();
    ASSERT_EQ(records.size(), 1);
    const HistoryRecord& r = records.first();
    // The id drops the fraction, 1740810153.75 becoming 1740810153, while timeStr keeps it. Two
    // starts within one second would thus share an id.
    EXPECT_EQ(r.id, qint64(kNow));
    EXPECT_EQ(r.title, title);
    EXPECT_DOUBLE_EQ(r.timeStr, kNow);
    // The record's title, audio file and history file share one name, and the live window gets the
    // same title, so the recording can be found from the record.
    EXPECT_EQ(r.audioFileName, title);
    EXPECT_EQ(r.historyFileName, title);
    EXPECT_EQ(r.sourceLanguage, QStringLiteral("中文（简体）"));
    EXPECT_EQ(r.resultLanguage, QStringLiteral("英语（美国）"));
    EXPECT_EQ(r.modelType, 0);
    EXPECT_EQ(r.antoAnswerType, 1);

    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].id, qint64(kNow));
    EXPECT_EQ(opened[0].title, title);
    EXPECT_EQ(opened[0].model.antoAnswerType, 1);
    // The page passes the registered main window on to the live window and hides it itself once
    // the opening has succeeded.
    EXPECT_EQ(opened[0].mainWindow, &mainWindow);
    EXPECT_TRUE(mainWindow.isHidden());
}

TEST_F(StartPageTest, aSystemSoundStartRoutesTheLoopbackDeviceAndKeepsTheTranslateLanguagesInTheRecord)
{
    storeUser();
    AIInterviewModel stored = AIInterviewModel::defaultSettings();
    stored.deviceType = 1;
    // modelType 1 turns translation off. The record must still carry both the source and the
    // target language, although the page hides the target in this mode.
    stored.modelType = 1;
    AIInterviewModel::store(defaults, stored);
    QTest::mouseClick(page().startButton(), Qt::LeftButton);

    // The system sound route starts without asking for the microphone permission, unlike the
    // microphone start.
    EXPECT_EQ(permissionChecks, 0);
    EXPECT_EQ(router->mode, QMInputMode::system);
    EXPECT_EQ(defaultInputName(), router->voidwellDeviceName);
    ASSERT_EQ(opened.size(), 1);
    // value(0) returns an empty record when the list is empty, so a missing record shows up as
    // failed checks and not as an access out of range.
    const HistoryRecord r = store->fetchAllHistory().value(0);
    EXPECT_EQ(r.modelType, 1);
    EXPECT_EQ(r.sourceLanguage, QStringLiteral("中文（简体）"));
    EXPECT_EQ(r.resultLanguage, QStringLiteral("英语（美国）"));
}

TEST_F(StartPageTest, withoutACachedUserAStartDoesNothing)
{
    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    EXPECT_TRUE(store->fetchAllHistory().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(permissionChecks, 0);
    EXPECT_FALSE(mainWindow.isHidden());
}

TEST_F(StartPageTest, aRunningInterviewIsBroughtToTheFrontInsteadOfASecondStart)
{
    storeUser();
    // The running check has to come before anything else the start does: no permission request, no
    // record and no second window may follow.
    running = true;
    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    EXPECT_TRUE(store->fetchAllHistory().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(permissionChecks, 0);
}

// The history file may only be read: the start stores nothing, opens nothing, gives the devices
// back and says why.
TEST_F(StartPageTest, aStartOverAReadOnlyHistorySaysWhyAndOpensNothing)
{
    storeUser();
    const QString database = QDir(paths.documents()).filePath(QStringLiteral("%1/history.sqlite").arg(HistoryStore::directoryName));
    // Closes the store before the file's mode changes, and before page() is first called, so the
    // page receives the pointer to the store reopened below.
    store.reset();
    ASSERT_TRUE(QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    {
        damaged::WithoutPermissionOverride asAUser; // the store's queue keeps the user's rights
        store = std::make_unique<HistoryStore>(paths);
    }
    QTest::mouseClick(page().startButton(), Qt::LeftButton);

    EXPECT_TRUE(opened.isEmpty());
    // The main window may be hidden only after a successful start; otherwise the user would be
    // left with no window at all.
    EXPECT_FALSE(mainWindow.isHidden());
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].messageText, QStringLiteral("无法开始面试"));
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(QStringLiteral("只读")))
        << alerts.alerts()[0].informativeText.toStdString();
    EXPECT_EQ(defaultInputName(), QStringLiteral("Built-in Microphone"));
}

TEST_F(StartPageTest, aStartThatOpensNoWindowGivesTheDevicesBack)
{
    storeUser();
    AIInterviewModel stored = AIInterviewModel::defaultSettings();
    // System sound changes the default input and sets up an aggregate device, so a failed start
    // has something to undo.
    stored.deviceType = 1;
    AIInterviewModel::store(defaults, stored);
    struct Case {
        const char* why;
        bool sameSecondRecord;
        bool windowOpens;
    } cases[] = {{"the store refuses the record", true, true}, {"the live window does not open", false, false}};
    for (const Case& c : cases) {
        // Moves the clock on so each round has its own id: 1740810163 in the first and 1740810173
        // in the second. The second start then cannot clash with the record inserted for the
        // first.
        now += 10;
        if (c.sameSecondRecord) {
            HistoryRecord earlier;
            // The same whole second as the coming start but a different title, so it is the id
            // that makes the store refuse the new record.
            earlier.id = qint64(now);
            earlier.title = earlier.audioFileName = QStringLiteral("earlier%1").arg(now);
            ASSERT_TRUE(store->insertHistory(earlier));
        }
        openWindows = c.windowOpens;
        QTest::mouseClick(page().startButton(), Qt::LeftButton);
        executor.advance(2.0); // past the delayed output switch
        EXPECT_EQ(defaultInputName(), QStringLiteral("Built-in Microphone")) << c.why;
        EXPECT_FALSE(router->systemAggregateID()) << c.why;
        EXPECT_FALSE(mainWindow.isHidden()) << c.why;
    }
}

TEST_F(StartPageTest, aTitleAlreadyTakenGetsASuffixSoNoRecordingIsOverwritten)
{
    storeUser();
    const QString title = QStringLiteral("AI面试") + fileStamp(kNow);
    // The same local time an hour earlier (a clock set back at a daylight-saving change).
    HistoryRecord earlier;
    // An id 3600 lower avoids an id clash, which would stop the start altogether; here the title
    // alone is taken.
    earlier.id = qint64(kNow) - 3600;
    earlier.title = earlier.audioFileName = title;
    earlier.historyFileName = title;
    ASSERT_TRUE(store->insertHistory(earlier));
    // And a recording of that name with a suffix already lies in the Documents folder.
    QFile wav(paths.documents() + QStringLiteral("/") + title + QStringLiteral("_2.wav"));
    // An empty file is enough, as its existence already makes the name taken.
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.close();

    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The plain title belongs to the earlier record and "_2" to the file on disk, so the first
    // free name is "_3". Both places have to be searched for each candidate.
    EXPECT_EQ(opened[0].title, title + QStringLiteral("_3"));
    // Two records exist now, and the first in the list is the one just started.
    const HistoryRecord r = store->fetchAllHistory().value(0);
    EXPECT_EQ(r.audioFileName, title + QStringLiteral("_3"));
    EXPECT_EQ(r.historyFileName, title + QStringLiteral("_3"));
}

} // namespace

namespace {

// The start against the real live window, on the fakes.
class StartPageLiveWindowTest : public PageFixture {
};

TEST_F(StartPageLiveWindowTest, aStartOpensTheFloatingLiveWindowAndHidesTheMainWindow)
{
    storeUser();
    QWidget mainWindow;
    mainWindow.resize(1000, 700);
    windows.setMainWindow(&mainWindow);

    // live.open stays unset here, so the page opens the real window from the collaborators under
    // live.window.
    InterviewSettingViewController::Collaborators c;
    c.defaults = &defaults;
    c.http = http.get();
    c.store = store.get();
    c.router = router.get();
    c.main = &executor;
    c.windows = &windows;
    c.paths = &paths;
    c.checkMicrophonePermission = [] {};
    c.now = [] { return kNow; };
    c.live.window.main = &executor;
    c.live.window.session.http = http.get();
    c.live.window.session.store = store.get();
    c.live.window.session.router = router.get();
    c.live.window.session.mainQueue = &executor;
    // The stop work shares the test's executor, so it runs when the test settles and not on
    // another thread.
    c.live.window.session.stopQueue = &executor;
    c.live.window.session.defaults = &defaults;
    auto* page = new InterviewSettingViewController(c, &mainWindow);
    mainWindow.show();
    settle();

    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    // A QPointer turns null when the window is deleted, so the later checks cannot follow a
    // dangling pointer.
    QPointer<AIInterviewDetailController> live = AIInterviewDetailController::running();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->windowTitle(), QStringLiteral("面试助攻"));
    // 1000 x 700, on a screen that has room for it (the test screen is 800 wide).
    const QRect area = live->screen()->availableGeometry();
    // The frame's extra width and height are taken off the available area first. With 800 points
    // available and a frame adding 2, the content would be 798 wide, so that the frame as a whole
    // still fits.
    EXPECT_EQ(live->size(), QSize(1000, 700).boundedTo(area.size() - (live->frameGeometry().size() - live->size())));
    EXPECT_TRUE(area.contains(live->frameGeometry()));
    EXPECT_TRUE(live->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(live->isVisible());
    EXPECT_EQ(live->mainWindow, &mainWindow);
    EXPECT_EQ(live->session().historyId(), qint64(kNow));
    EXPECT_EQ(live->session().historyFileName(), QStringLiteral("AI面试") + fileStamp(kNow));
    EXPECT_TRUE(mainWindow.isHidden());

    // A second click while it runs brings it forward and stores nothing more.
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_EQ(AIInterviewDetailController::running(), live.data());
    EXPECT_EQ(store->fetchAllHistory().size(), 1);

    // Deleted while mainWindow, a local of this test that the live window points to, still exists.
    // The settling afterwards runs whatever work the deletion queued.
    delete live.data();
    settle();
}

} // namespace
