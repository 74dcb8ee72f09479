// ctest-labels: ui
#include "app/Page/MineViewController.h"

#include "PageTestSupport.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Main/AppWindow.h"
#include "platform/log/LogCapture.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/PopView/CommonTipView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Builds a record for the cache. Starting from an empty JSON object gives the fields not set here
// the values fromJson uses for missing keys.
UserBaseModel user(const QString& phone, const QString& code, qint64 seconds)
{
    UserBaseModel u = UserBaseModel::fromJson(QJsonObject{});
    u.phone = phone;
    u.user_code = code;
    u.sumTimePackage = seconds;
    return u;
}

// The data part of a user info reply, with the record nested under "user". Tests wrap it with
// envelope() before routing it.
QJsonObject userInfoData(const QString& phone, const QString& code, qint64 seconds)
{
    return QJsonObject{{"user", QJsonObject{{"phone", phone}, {"user_code", code}, {"sumTimePackage", seconds}}}};
}

// Puts the page in a real, active AppWindow over a fake backend. Cached records, routes and
// notifications are the inputs; labels, recorded requests, clipboard and HUD are what the tests
// read back.
class MineViewControllerTest : public AccountPageFixture {
protected:
    void SetUp() override
    {
        AccountPageFixture::SetUp();
        // By default the refresh gets no reply, so what the page shows comes from the cache alone.
        // A test that wants an answer routes this path again before makePage(), because showing
        // the page sends the request.
        backend.route("GET", "/api/v1/user/info", qm::FakeBackend::Reply::hang());
        main = new AppWindow(new QWidget);
        main->setContentSize(QSize(930, 610));
        main->makeKeyAndOrderFront();
        windows.setMainWindow(main);
    }

    // Creates the page inside the main window's content, shows it and lets the first appearance
    // settle. The page is a child of that content, which therefore owns it unless a test detaches
    // it.
    MineViewController* makePage()
    {
        page = new MineViewController(
            ShellServices{*http, defaults, secrets, executor, logins, hud, windows},
            MineViewController::Collaborators{clipboard, notifications, windows,
                                              [this] { return makeLineChooser(); },
                                              [this] {
                                                  auto* card = new QWidget;
                                                  // The object name is how the contact button's test
                                                  // recognises this widget inside the pop-up.
                                                  card->setObjectName(QStringLiteral("contact card"));
                                                  return card;
                                              }},
            main->contentViewController());
        page->resize(750, 500);
        page->show();
        settle();
        return page;
    }

    // A line chooser on the fake backend: its list request fails there, so it shows the built-in line.
    NetChannelView* makeLineChooser()
    {
        return new NetChannelView(ShellServices{*http, defaults, secrets, executor, logins, hud, windows},
                                  QUrl(backend.baseUrl() + QStringLiteral("/meeting-network.json")),
                                  QStringLiteral("127.0.0.1"));
    }

    int requestsTo(const QByteArray& path) const
    {
        // Both forms of the path count, since the API calls carry the "/api/v1" prefix while the
        // line list is fetched straight from the base URL. Each request adds 0 or 1.
        int n = 0;
        for (const auto& r : backend.requests())
            n += r.path == "/api/v1" + path || r.path == path;
        return n;
    }

    // Waits until the backend has seen `count` requests to `path`.
    bool waitForRequestsTo(const QByteArray& path, int count)
    {
        // This is a lower bound: it returns as soon as the count is reached. A test that needs an
        // exact number flushes the event pump afterwards and then compares requestsTo().
        return qm::EventPump::until([&] { return requestsTo(path) >= count; });
    }

    // Hiding and showing the page makes it run its appearance work again: it reads the cache, asks
    // for the user info and fetches the line list. Needs makePage() first.
    void reappear()
    {
        page->hide();
        page->show();
        settle();
    }

    AppWindow* main = nullptr;
    MineViewController* page = nullptr;
    qm::RecordingClipboard clipboard;
};

// With nothing cached the page has two time rows, local and overseas, in a container 110 high. The
// ID label then ends in a space, "ID: ", unlike the label of a record with an empty code.
TEST_F(MineViewControllerTest, beforeAnyRecordBothTimeRowsShowZero)
{
    makePage();
    EXPECT_EQ(page->phoneLabel()->text(), QString());
    EXPECT_EQ(page->idLabel()->text(), QStringLiteral("ID: "));
    EXPECT_EQ(page->localTitleLabel()->text(), QStringLiteral("国内面试时长"));
    EXPECT_EQ(page->localTimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(page->overseasTitleLabel()->isVisible());
    EXPECT_EQ(page->overseasTitleLabel()->text(), QStringLiteral("国外面试时长"));
    EXPECT_EQ(page->overseasTimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(page->overseasProgress()->isVisible());
    EXPECT_EQ(page->progressContainer()->height(), 110);
    EXPECT_TRUE(waitForRequestsTo("/user/info", 1));
}

// Once a record exists there is one time row under a general title, the overseas widgets are
// hidden and the container shrinks from 110 to 80.
TEST_F(MineViewControllerTest, showsTheCachedRecordAtOnceWithItsInterviewTime)
{
    // Seconds become hours, minutes and seconds: 3725 is 1 hour, 2 minutes and 5 seconds. Hours
    // neither roll over into days nor stop at two digits, so 360000 reads 100:00:00.
    struct Case {
        qint64 seconds;
        QString shown;
    } cases[] = {
        {0, QStringLiteral("00:00:00")},
        {59, QStringLiteral("00:00:59")},
        {3600 + 125, QStringLiteral("01:02:05")},
        {100 * 3600, QStringLiteral("100:00:00")},
    };
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The cache is read when the page appears, so each record is stored first and the page
        // shown again after it.
        UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("QM0042"), c.seconds));
        reappear();
        EXPECT_EQ(page->phoneLabel()->text(), QStringLiteral("13800138000"));
        EXPECT_EQ(page->idLabel()->text(), QStringLiteral("ID:QM0042"));
        EXPECT_EQ(page->localTitleLabel()->text(), QStringLiteral("面试时长"));
        EXPECT_EQ(page->localTimeLabel()->text(), c.shown);
        EXPECT_FALSE(page->overseasTitleLabel()->isVisible());
        EXPECT_FALSE(page->overseasTimeLabel()->isVisible());
        EXPECT_FALSE(page->overseasProgress()->isVisible());
        EXPECT_EQ(page->progressContainer()->height(), 80);
    }
}

TEST_F(MineViewControllerTest, everyAppearanceRefreshesTheRecordFromTheBackend)
{
    // The old code in the cache makes the wait below meaningful: "ID:NEW" can only come from the
    // reply. The 7200 seconds then read 02:00:00, and the new record has to reach the cache as
    // well as the labels.
    UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("OLD"), 10));
    backend.route("GET", "/api/v1/user/info", envelope(userInfoData(QStringLiteral("13900139000"), QStringLiteral("NEW"), 7200)));
    makePage();
    ASSERT_TRUE(qm::EventPump::until([&] { return page->idLabel()->text() == QStringLiteral("ID:NEW"); }));
    EXPECT_EQ(page->phoneLabel()->text(), QStringLiteral("13900139000"));
    EXPECT_EQ(page->localTimeLabel()->text(), QStringLiteral("02:00:00"));
    const std::optional<UserBaseModel> cached = UserBaseModel::stored(defaults);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->user_code, QStringLiteral("NEW"));

    // One request from makePage() and one for each of these two appearances make the three
    // awaited.
    reappear();
    reappear();
    EXPECT_TRUE(waitForRequestsTo("/user/info", 3));
    const auto request = backend.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.query.isEmpty());
}

// A refused refresh changes nothing on the page, so there is no label to wait for. The call that
// the client leaves pending on httpClock is the sign that the reply was dealt with; only then do
// the unchanged labels and cache prove anything.
TEST_F(MineViewControllerTest, aFailedRefreshKeepsTheCachedRecord)
{
    UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("QM0042"), 61));
    backend.route("GET", "/api/v1/user/info", refused(QStringLiteral("登录已过期")));
    makePage();
    // The client's own alert is scheduled once the reply has been handled.
    ASSERT_TRUE(qm::EventPump::until([&] { return httpClock.pendingCount() > 0; }));
    settle();
    EXPECT_EQ(page->idLabel()->text(), QStringLiteral("ID:QM0042"));
    EXPECT_EQ(page->localTimeLabel()->text(), QStringLiteral("00:01:01"));
    EXPECT_EQ(UserBaseModel::stored(defaults)->user_code, QStringLiteral("QM0042"));
}

// A successful reply that lacks "user" is not treated as a failure. It replaces the cached record
// with an empty one, and the page shows that: no phone, a bare "ID:" and zero time.
TEST_F(MineViewControllerTest, aReplyWithoutAUserShowsAndCachesAnEmptyRecord)
{
    UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("QM0042"), 61));
    backend.route("GET", "/api/v1/user/info", envelope(QJsonObject{{"rights", QJsonArray{}}}));
    makePage();
    ASSERT_TRUE(qm::EventPump::until([&] { return page->idLabel()->text() == QStringLiteral("ID:"); }));
    EXPECT_EQ(page->phoneLabel()->text(), QString());
    EXPECT_EQ(page->localTimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(UserBaseModel::stored(defaults)->user_code, QString());
}

TEST_F(MineViewControllerTest, copyPutsTheIdOnTheClipboard)
{
    makePage();
    // Without a record the tap still writes to the clipboard and still shows the HUD message; the
    // text is just empty.
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts.back(), QString()) << "no record yet: an empty text";
    EXPECT_TRUE(hud.isShowing());
    EXPECT_EQ(hud.statusText(), QStringLiteral("已复制到剪切板"));

    UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("QM0042"), 0));
    reappear();
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    // What is copied is the code alone, without the "ID:" that the label puts before it.
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("QM0042"));
}

// Three notifications go out: type as the string "4", no type at all, and type as the number 4.
// Only the last may cause a request, which with the one from makePage() gives two.
TEST_F(MineViewControllerTest, anInterviewTypeNotificationWithANumberRefreshesTheRecord)
{
    makePage();
    ASSERT_TRUE(waitForRequestsTo("/user/info", 1));
    notifications.post(QStringLiteral("InterviewTypeNotification"), {{QStringLiteral("type"), QStringLiteral("4")}});
    notifications.post(QStringLiteral("InterviewTypeNotification"), {});
    notifications.post(QStringLiteral("InterviewTypeNotification"), {{QStringLiteral("type"), 4}});
    ASSERT_TRUE(waitForRequestsTo("/user/info", 2));
    // Gives a request wrongly caused by the first two notifications time to arrive, so that the
    // exact count below can catch it.
    qm::EventPump::flush();
    EXPECT_EQ(requestsTo("/user/info"), 2) << "only the notification with a number asks";
}

TEST_F(MineViewControllerTest, eachConsumptionTapOpensAWindowOfItsOwn)
{
    // An empty page of records is enough, as the test looks at the windows and the requests, not
    // at rows.
    backend.route("GET", "/api/v1/consume/page", envelope(QJsonObject{{"data", QJsonArray{}}}));
    makePage();
    QTest::mouseClick(page->recordButton(QStringLiteral("消费记录")), Qt::LeftButton);
    QTest::mouseClick(page->recordButton(QStringLiteral("消费记录")), Qt::LeftButton);
    settle();
    const QList<QWidget*> opened = page->openWindows();
    ASSERT_EQ(opened.size(), 2);
    for (QWidget* w : opened) {
        auto* window = qobject_cast<AppWindow*>(w);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("消费明细"));
        EXPECT_EQ(window->contentSize(), QSize(600, 400));
        EXPECT_TRUE(window->isVisible());
    }
    // Two separate windows rather than one raised twice; the later one is active and each has
    // asked for its own data.
    EXPECT_NE(opened[0], opened[1]);
    EXPECT_EQ(QApplication::activeWindow(), opened[1]);
    EXPECT_TRUE(waitForRequestsTo("/consume/page", 2));

    opened[0]->close();
    settle();
    // A closed window leaves the page's list while the other stays. The list in opened was taken
    // before the close, so it still tells which one should remain.
    EXPECT_EQ(page->openWindows(), QList<QWidget*>{opened[1]});
}

TEST_F(MineViewControllerTest, theHistoryButtonLaysTheHistoryListOverTheWindow)
{
    int made = 0;
    QList<QWidget*> reloaded;
    // The first hook creates the history view and the second reloads it. Two taps must therefore
    // give one creation and two reloads of the same widget.
    MineViewController::setHistoryViewHooks({[&] {
                                                 ++made;
                                                 return new QWidget;
                                             },
                                             [&](QWidget* view) { reloaded.append(view); }});
    makePage();
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(page->recordButton(QStringLiteral("面试记录")), Qt::LeftButton);
    settle();
    EXPECT_EQ(made, 1) << "one overlay per page";
    ASSERT_EQ(reloaded.size(), 2);
    EXPECT_EQ(reloaded[0], reloaded[1]);
    QWidget* overlay = reloaded[0];
    QWidget* content = main->contentViewController();
    EXPECT_EQ(overlay->parentWidget(), content);
    EXPECT_EQ(overlay->geometry(), content->rect());
    EXPECT_EQ(content->children().last(), overlay) << "on top of everything in the window";
    // The overlay has to follow the window: after a resize it again covers the whole content.
    main->setContentSize(QSize(1000, 700));
    settle();
    EXPECT_EQ(overlay->geometry(), content->rect());
    // The hooks are static, so they outlast the page, and they refer to locals of this test. They
    // are cleared before those locals go.
    MineViewController::setHistoryViewHooks({});
}

TEST_F(MineViewControllerTest, aPageInNoWindowShowsNoHistoryList)
{
    int made = 0;
    MineViewController::setHistoryViewHooks({[&] {
                                                 ++made;
                                                 return new QWidget;
                                             },
                                             {}});
    makePage();
    // Detaching the page takes it out of the main window and also hides it, as setParent() does.
    // That is why the tap is made below by a direct call and not with the mouse.
    page->setParent(nullptr);
    // Has to exist before the tap, or the warning would not be captured.
    qm::LogCapture log;
    page->recordButtonTapped(QStringLiteral("面试记录"));
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ 当前 View 不在窗口中，无法添加到 window.contentView")));
    // Without a parent nothing else deletes the page, so the test does it.
    delete page;
    MineViewController::setHistoryViewHooks({});
}

// The line list is requested once by makePage() and once more by the next appearance. Its path has
// no API prefix, which requestsTo() allows for.
TEST_F(MineViewControllerTest, everyAppearanceMeasuresTheLinesAgain)
{
    makePage();
    ASSERT_TRUE(waitForRequestsTo("/meeting-network.json", 1));
    reappear();
    EXPECT_TRUE(waitForRequestsTo("/meeting-network.json", 2));
    EXPECT_NE(page->netChannelV(), nullptr);
    EXPECT_EQ(page->netChannelV()->parentWidget(), page);
}

TEST_F(MineViewControllerTest, theContactButtonShowsTheServiceCardOverTheKeyWindow)
{
    makePage();
    // The card goes over the key window, so the main window must be active before the click.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 1000));
    QTest::mouseClick(page->recordButton(QStringLiteral("联系客服")), Qt::LeftButton);
    settle();
    auto* popUp = main->findChild<MYCenterPopView*>();
    ASSERT_NE(popUp, nullptr);
    ASSERT_NE(popUp->contentView(), nullptr);
    EXPECT_EQ(popUp->contentView()->objectName(), QStringLiteral("contact card"));
    // makePage() gives the card no size, so 260 by 260 is set by the code under test.
    EXPECT_EQ(popUp->contentView()->size(), QSize(260, 260));
}

// Account deletion: the prompt, then POST "/user/logoff"; only a success signs the user out.
class AccountDeletionTest : public MineViewControllerTest {
protected:
    // Leaves the three traces of a signed-in user: the token among the secrets, the auto-login
    // flag and the cached record. They are in place before the page is made, so it appears with
    // that record.
    void SetUp() override
    {
        MineViewControllerTest::SetUp();
        secrets.write(QStringLiteral("LOGIN_TOKEN"), QStringLiteral("t0ken"));
        defaults.setBool(QStringLiteral("isAutoLogin"), true);
        UserBaseModel::store(defaults, user(QStringLiteral("13800138000"), QStringLiteral("QM0042"), 0));
        makePage();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, 1000));
    }

    // Opens the prompt and returns it.
    CommonTipView* prompt()
    {
        QTest::mouseClick(page->recordButton(QStringLiteral("账号注销")), Qt::LeftButton);
        settle();
        // The pop-up's fade runs on the executor's clock, which moves only when a test advances
        // it. One full fade brings the prompt to its final state before it is clicked.
        executor.advance(MYCenterPopView::fadeSeconds);
        CommonTipView* tip = page->logoffTipView();
        // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and this
        // helper has to return the prompt.
        EXPECT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->size(), QSize(300, 160));
        return tip;
    }

    // True only while the token, the flag and the record are all there. A false result can mean
    // that just one of them is gone, so a test of a full sign-out also checks them one by one.
    bool signedIn() const
    {
        return secrets.read(QStringLiteral("LOGIN_TOKEN")).has_value() && defaults.contains(QStringLiteral("isAutoLogin"))
               && UserBaseModel::stored(defaults).has_value();
    }
};

TEST_F(AccountDeletionTest, thePromptWarnsAndCancellingSendsNothing)
{
    CommonTipView* tip = prompt();
    EXPECT_EQ(tip->titleLabel()->text(), QStringLiteral("温馨提示"));
    EXPECT_EQ(tip->contentLabel()->text(),
              QStringLiteral("注销后您的身份、账户信息、钱包余额及优惠卷、订单信息都将会被清空且无法找回"));
    EXPECT_EQ(tip->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(tip->sureButton()->text(), QStringLiteral("注销"));

    QTest::mouseClick(tip->cancelButton(), Qt::LeftButton);
    // Runs the closing fade to its end; the visibility check comes after it.
    executor.advance(MYCenterPopView::fadeSeconds);
    settle();
    EXPECT_FALSE(tip->isVisible());
    // Lets a request that should not have been sent reach the backend before zero is expected.
    qm::EventPump::flush();
    EXPECT_EQ(requestsTo("/user/logoff"), 0);
    EXPECT_TRUE(signedIn());
}

TEST_F(AccountDeletionTest, aRefusedDeletionLeavesTheAccountSignedIn)
{
    backend.route("POST", "/api/v1/user/logoff", refused(QStringLiteral("请先结束面试")));
    QTest::mouseClick(prompt()->sureButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRequestsTo("/user/logoff", 1));
    for (const auto& r : backend.requests()) {
        if (r.path == "/api/v1/user/logoff")
            EXPECT_EQ(r.method, "POST");
    }
    ASSERT_TRUE(qm::EventPump::until([&] { return httpClock.pendingCount() > 0; })) << "the client handled the reply";
    // A full second is well past the quarter second after which a successful deletion signs out,
    // so a sign-out scheduled by mistake would have happened by now.
    executor.advance(1);
    settle();
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(logins.shown, 0);
    EXPECT_TRUE(main->isVisible());
}

// The order matters here: the server's message appears while the account is still signed in, and
// the login window follows later. The reply carries null data, so the message alone is what the
// page has to show.
TEST_F(AccountDeletionTest, aDeletionShowsTheServersMessageThenSignsOutAQuarterSecondLater)
{
    backend.route("POST", "/api/v1/user/logoff", envelope(QJsonValue::Null, QStringLiteral("账号已注销")));
    QTest::mouseClick(prompt()->sureButton(), Qt::LeftButton);
    ASSERT_TRUE(qm::EventPump::until([&] { return hud.statusText() == QStringLiteral("账号已注销"); }));
    EXPECT_TRUE(signedIn());
    // At 0.2 seconds nothing may have happened yet; the further 0.05 brings the total to 0.25,
    // when the login window is shown exactly once.
    executor.advance(0.2);
    EXPECT_EQ(logins.shown, 0);
    executor.advance(0.05);
    EXPECT_EQ(logins.shown, 1);
    EXPECT_FALSE(signedIn());
    // signedIn() turns false as soon as one trace is missing, so each of the three is checked
    // separately here.
    EXPECT_FALSE(secrets.read(QStringLiteral("LOGIN_TOKEN")).has_value());
    EXPECT_FALSE(defaults.contains(QStringLiteral("isAutoLogin")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("userInfo")));
}

} // namespace
