// ctest-labels: ui
#include "app/Backend/UserBaseModel.h"
#include "app/Login/LoginViewController.h"
#include "app/Main/AppWindow.h"
#include "app/Main/ScreenFixture.h"
#include "app/Page/View/ContactView.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "fakes/backend/RefusedPort.h"
#include "fakes/platform/SlowKeychain.h"
#include "platform/defaults/FallbackSecretStore.h"

#include <QCheckBox>
#include <QDir>
#include <QTemporaryFile>
#include <QFrame>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

// A desktop-sized screen (the offscreen default is 800 x 600, smaller than the main window), so
// that a window that grows past the screen's edge can be seen doing so. Set before the test
// program makes its application.
const bool kLargeScreen = [] {
    // Static, because a QTemporaryFile deletes its file when it is destroyed, and the platform
    // plugin opens this one only later, when the application is made.
    static QTemporaryFile config(QDir::tempPath() + QStringLiteral("/offscreen-XXXXXX.json"));
    if (!config.open())
        return false;
    config.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // The plugin opens the file by name, so the text must have left this object's write buffer by
    // then.
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    return true;
}();

const QByteArray kMethod = "/api/v1/user/get_login_method";
const QByteArray kCodeLogin = "/api/v1/user/login";
const QByteArray kPasswordLogin = "/api/v1/user/account/login";
const QByteArray kSendCode = "/api/v1/user/send_sms_code";

class LoginPageTest : public ScreenFixture {
protected:
    LoginPageTest()
    {
        // apiBaseURL() gives access to a value that outlives the test. It is kept here and put
        // back in the destructor, so that a test that changes it does not affect the next one.
        savedBase = apiBaseURL();
        reply("GET", "/meeting-network.json", QJsonArray{});
    }
    ~LoginPageTest() override
    {
        // Deletes the window while the fixture's backend, HUD and executor, which the page works
        // with, still exist; the base class takes them down afterwards. A window that is already
        // gone leaves a null pointer, which delete accepts.
        delete window.data();
        apiBaseURL() = savedBase;
    }

    // Opens the login window; the login method answers `method` (absent: no "data"). The page
    // uses `shell` when given, else the fixture's services.
    LoginViewController* open(const std::optional<QJsonValue>& method = QJsonValue(0),
                              const std::optional<ShellServices>& shell = std::nullopt)
    {
        // The message has no meaning to the page. It turns up in the log once the reply is
        // handled, and methodHandled() waits for it there.
        QJsonObject envelope{{"code", 0}, {"message", "method-reply"}};
        if (method)
            envelope.insert("data", *method);
        backend.route("GET", kMethod, qm::FakeBackend::Reply::json(envelope));

        LoginViewController::Options options;
        // No captcha window is opened. The callback is kept instead, and a test answers the
        // captcha by calling it with a validate value, at any time and more than once if it likes.
        options.openCaptcha = [this](QWidget* over, CaptchaWindows::OnValidate onValidate) -> QWidget* {
            captchaOwners.push_back(over);
            captchas.push_back(std::move(onValidate));
            return nullptr;
        };
        // Stands in for the main window's content: the object name tells a test that the login
        // page was replaced, and the counter shows that clicks get through to it.
        options.makeMainContent = [this] {
            auto* main = new QPushButton(QStringLiteral("main"));
            main->setObjectName(QStringLiteral("main"));
            QObject::connect(main, &QPushButton::clicked, main, [this] { ++mainClicks; });
            return main;
        };
        options.makeLineChooser = [this] {
            return new NetChannelView(services(), QUrl(backend.baseUrl() + "/meeting-network.json"),
                                      refusedHost());
        };
        options.makeContactView = [this] { return new ContactView(services()); };
        // Tests use the returned pointer but delete only the window, never the page. The pointer
        // must not be used after that, nor once a login has replaced the window's content.
        auto* page = new LoginViewController(shell ? *shell : services(), options);
        window = new AppWindow(page);
        window->setContentSize(QSize(510, 480));
        window->setWindowTitle(QStringLiteral("登录"));
        window->show();
        windows.setMainWindow(window);
        return page;
    }

    // Waits until the login-method reply has been handled.
    void methodHandled() { ASSERT_TRUE(qm::EventPump::until([&] { return log.contains("method-reply"); })); }

    void type(QLineEdit* field, const QString& text)
    {
        // keyClicks adds to the text already there, so the field is emptied first.
        field->clear();
        QTest::keyClicks(field, text);
    }

    // Sends the click straight to the widget, even when something else covers it. Tests that care
    // about what lies on top use UserHands instead.
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    // The toast on screen, after the event loop had a chance to show it.
    QString toast() const { return hud.isShowing() ? hud.statusText() : QString(); }

    // The built-in line's host: an address, so that its probe leaves no name lookup running when the
    // program exits.
    QString refusedHost() const { return QUrl(refused.baseUrl()).authority(); }

    qm::RefusedPort refused;
    qm::LogCapture log;
    QString savedBase;
    QPointer<AppWindow> window;
    // Kept in the order the captchas were opened, so front() can still answer an old one after the
    // code was sent.
    std::vector<CaptchaWindows::OnValidate> captchas;
    int mainClicks = 0; // clicks that reached the main window's content
    std::vector<QWidget*> captchaOwners; // the window each captcha was to open above
};

TEST_F(LoginPageTest, firstShownWithChinaAndTheSmsLayoutBeforeTheMethodArrives)
{
    // The reply will ask for the password layout, but the test does not wait for it, so the checks
    // below see the page as it is first shown.
    LoginViewController* page = open(QJsonValue(1));
    EXPECT_EQ(page->areaLabel()->text(), QStringLiteral("+86 (中国)"));
    EXPECT_FALSE(page->codeLabel()->isHidden());
    EXPECT_TRUE(page->secureField()->isHidden());
    EXPECT_FALSE(page->sendCodeButton()->isHidden());
    EXPECT_TRUE(page->eyeIcon()->isHidden());
    EXPECT_EQ(page->codeLabel()->placeholderText(), QStringLiteral("请输入验证码"));
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("发送验证码"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("登录"));
    EXPECT_EQ(window->contentSize(), QSize(510, 480));
    const QRect chooser = page->netChannelV()->geometry();
    EXPECT_EQ(chooser.left(), 66);
    EXPECT_EQ(chooser.height(), 33);
    // QRect::bottom() is the last row inside the rectangle, one less than top + height; the extra
    // -1 makes this the true gap of 13 pixels under the chooser.
    EXPECT_EQ(page->height() - chooser.bottom() - 1, 13);
}

TEST_F(LoginPageTest, theBackendChoosesPasswordLoginOnlyWithOne)
{
    struct Row {
        const char* name;
        std::optional<QJsonValue> method;
        bool password;
    };
    // Only the number 1 selects the password layout. Another number, a missing value and the text
    // "1" all leave the code layout in place.
    const Row rows[] = {
        {"0", QJsonValue(0), false},      {"1", QJsonValue(1), true},         {"2", QJsonValue(2), false},
        {"absent", std::nullopt, false}, {"text 1", QJsonValue("1"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // methodHandled() looks for the reply's message in the log, so a message left from the
        // previous row would end the wait too early.
        log.clear();
        backend.clearRequests();
        delete window.data();
        LoginViewController* page = open(row.method);
        methodHandled();
        EXPECT_EQ(page->secureField()->isHidden(), !row.password);
        EXPECT_EQ(page->codeLabel()->isHidden(), row.password);
        EXPECT_EQ(page->sendCodeButton()->isHidden(), row.password);
        EXPECT_EQ(page->eyeIcon()->isHidden(), !row.password);

        // Data that is no user keeps the login from going through, so the page stays and only the
        // request it sent matters.
        reply("POST", row.password ? kPasswordLogin : kCodeLogin, QJsonValue("not a user"));
        type(page->phoneLabel(), QStringLiteral("13800000000"));
        type(row.password ? page->secureField() : page->codeLabel(), QStringLiteral("x"));
        click(page->loginButton());
        const auto sent = requestsTo(row.password ? kPasswordLogin : kCodeLogin);
        ASSERT_EQ(sent.size(), 1);
        const QJsonObject body = sent[0].json().toObject();
        EXPECT_EQ(body.value("country_code").toString(), QStringLiteral("86"));
        EXPECT_EQ(body.value("osRegister").toString(), QStringLiteral("mac-official"));
        EXPECT_EQ(body.value("phone").toString(), QStringLiteral("13800000000"));
        // The same typed text travels as "password" in one layout and as "code" in the other.
        EXPECT_EQ(body.value(row.password ? "password" : "code").toString(), QStringLiteral("x"));
    }
}

TEST_F(LoginPageTest, emptyFieldsAndAMissingCountryOnlyShowAToast)
{
    LoginViewController* page = open();
    methodHandled();

    click(page->loginButton());
    EXPECT_EQ(toast(), QStringLiteral("用户名和密码不能为空！"));
    click(page->sendCodeButton());
    // The send-code button does its work on a later turn of the executor, so its toast appears
    // only after the pending jobs have run.
    executor.runPending();
    EXPECT_EQ(toast(), QStringLiteral("请输入手机号！"));
    EXPECT_TRUE(captchas.empty());

    // With the phone number filled in, the empty code alone is enough to stop the login.
    type(page->phoneLabel(), QStringLiteral("13800000000"));
    click(page->loginButton());
    EXPECT_EQ(toast(), QStringLiteral("用户名和密码不能为空！"));

    page->didSelectCountry(CountryListModel{}); // a row without a calling code
    EXPECT_EQ(page->areaLabel()->text(), QStringLiteral("国家/地区"));
    // Phone and code are both filled in now, so the missing country is the only thing left to
    // complain about.
    type(page->codeLabel(), QStringLiteral("1234"));
    for (QPushButton* button : {page->loginButton(), page->sendCodeButton()}) {
        click(button);
        executor.runPending();
        EXPECT_EQ(toast(), QStringLiteral("请选择国家！"));
    }
    EXPECT_TRUE(captchas.empty());
    // Gives a request sent by mistake time to reach the backend. Only the login method and the
    // line list, both loaded when the page opens, may have been asked for.
    qm::EventPump::until([] { return false; }, 100);
    for (const auto& r : backend.requests())
        EXPECT_TRUE(r.path == kMethod || r.path == "/meeting-network.json") << r.path.toStdString();
}

TEST_F(LoginPageTest, revealingAndMaskingThePasswordCarriesEditsAcross)
{
    LoginViewController* page = open(QJsonValue(1));
    methodHandled();
    type(page->secureField(), QStringLiteral("abc"));
    EXPECT_EQ(page->eyeIconName(), QStringLiteral("icon_pd_true"));

    // The two fields swap places: the visible one takes over the text and shows it in plain
    // letters.
    click(page->eyeIcon());
    EXPECT_FALSE(page->iseyed());
    EXPECT_EQ(page->eyeIconName(), QStringLiteral("icon_pd_false"));
    EXPECT_FALSE(page->codeLabel()->isHidden());
    EXPECT_TRUE(page->secureField()->isHidden());
    EXPECT_EQ(page->codeLabel()->text(), QStringLiteral("abc"));
    EXPECT_EQ(page->codeLabel()->echoMode(), QLineEdit::Normal);

    // An edit made while the password is visible must survive the way back: "abc" plus "d" is
    // found as "abcd" in the masked field and in the request.
    QTest::keyClicks(page->codeLabel(), QStringLiteral("d"));
    click(page->eyeIcon());
    EXPECT_EQ(page->secureField()->text(), QStringLiteral("abcd"));
    EXPECT_TRUE(page->codeLabel()->isHidden());

    reply("POST", kPasswordLogin, QJsonValue("x"));
    type(page->phoneLabel(), QStringLiteral("1"));
    click(page->loginButton());
    const auto sent = requestsTo(kPasswordLogin);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].json().toObject().value("password").toString(), QStringLiteral("abcd"));
    EXPECT_FALSE(log.contains(QStringLiteral("abcd")));
}

TEST_F(LoginPageTest, enterInTheCodeOrPasswordFieldLogsIn)
{
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "code");
        delete window.data();
        backend.clearRequests();
        log.clear();
        LoginViewController* page = open(QJsonValue(password ? 1 : 0));
        methodHandled();
        const QByteArray path = password ? kPasswordLogin : kCodeLogin;
        reply("POST", path, QJsonValue("not a user"));
        type(page->phoneLabel(), QStringLiteral("13800000000"));
        QLineEdit* secret = password ? page->secureField() : page->codeLabel();
        type(secret, QStringLiteral("123456"));
        // No button is clicked, so the one request can only come from the Return key.
        QTest::keyClick(secret, Qt::Key_Return);
        EXPECT_EQ(requestsTo(path).size(), 1);
    }
}

// The masked field draws no box of its own; what sits under it must look like the revealed field.
TEST_F(LoginPageTest, theMaskedPasswordFieldLooksLikeTheRevealedOne)
{
    LoginViewController* page = open(QJsonValue(1));
    methodHandled();
    // Lets pending layout and paint work finish, so that the picture shows the page in its settled
    // state. The same is done before the second picture.
    qm::EventPump::flush();
    // Two pixels more on each side, so that the field's border is compared as well.
    const QRect box = page->codeLabel()->geometry().adjusted(-2, -2, 2, 2);
    const QImage masked = page->grab(box).toImage();
    click(page->eyeIcon());
    ASSERT_FALSE(page->codeLabel()->isHidden());
    qm::EventPump::flush();
    const QImage revealed = page->grab(box).toImage();
    ASSERT_EQ(masked.size(), revealed.size());
    int differing = 0;
    for (int y = 0; y < masked.height(); ++y)
        for (int x = 0; x < masked.width(); ++x)
            differing += masked.pixel(x, y) != revealed.pixel(x, y);
    // Fewer than one pixel in fifty may differ. For a picture of 300 x 40, which has 12000 pixels,
    // that means fewer than 240.
    EXPECT_LT(differing, masked.width() * masked.height() / 50) << "of " << masked.width() * masked.height();
    // The box is drawn only beneath the masked field; the revealed field has a border of its own.
    EXPECT_EQ(page->passwordBox()->isHidden(), true);
    click(page->eyeIcon());
    EXPECT_EQ(page->passwordBox()->isHidden(), false);
}

TEST_F(LoginPageTest, theAutoLoginBoxShowsTheStoredChoiceAndALoginStoresWhatItShows)
{
    struct Row {
        const char* name;
        std::optional<bool> stored;
        bool shown;
    };
    // A choice never made shows the same empty box as a stored "off", but only in the first row
    // does the login have to write the value itself.
    const Row rows[] = {{"never chosen", std::nullopt, false}, {"on", true, true}, {"off", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        delete window.data();
        log.clear();
        if (row.stored)
            defaults.setBool(QStringLiteral("isAutoLogin"), *row.stored);
        else
            defaults.remove(QStringLiteral("isAutoLogin"));
        // A token and an empty user are enough for the login to go through, and the message marks
        // in the log that the reply was handled.
        reply("POST", kCodeLogin, QJsonObject{{"token", "tok"}, {"user", QJsonObject{}}}, 0, QStringLiteral("login-reply"));
        LoginViewController* page = open();
        methodHandled();
        EXPECT_EQ(page->autoLoginBtn()->isChecked(), row.shown);
        type(page->phoneLabel(), QStringLiteral("13800000000"));
        type(page->codeLabel(), QStringLiteral("123456"));
        click(page->loginButton());
        ASSERT_TRUE(qm::EventPump::until([&] { return log.contains("login-reply"); }));
        EXPECT_EQ(defaults.boolean(QStringLiteral("isAutoLogin")), row.shown);
    }
}

TEST_F(LoginPageTest, theMainWindowStaysOnTheScreenWhenTheLoginWindowGrows)
{
    reply("POST", kCodeLogin, QJsonObject{{"token", "tok"}, {"user", QJsonObject{}}}, 0, QStringLiteral("login-reply"));
    LoginViewController* page = open();
    methodHandled();
    // False when the screen file could not be opened. The test then stops here, since the smaller
    // default screen could not hold the main window.
    ASSERT_TRUE(kLargeScreen);
    const QRect area = window->screen()->availableGeometry();
    ASSERT_GE(area.width(), 1000);
    // Puts the window into the lower right corner. With a right edge of 1919 and a frame 510 wide
    // it starts at 1409; growing to 1000 from there would reach 2408, far off the screen.
    window->move(area.right() - window->frameGeometry().width(), area.bottom() - window->frameGeometry().height());
    type(page->phoneLabel(), QStringLiteral("13800000000"));
    type(page->codeLabel(), QStringLiteral("123456"));
    click(page->loginButton());
    // The window is checked for null first, because the QPointer becomes empty if the window is
    // destroyed during the login.
    ASSERT_TRUE(qm::EventPump::until([&] { return window && window->windowTitle() == QStringLiteral("主面板"); }));
    const QRect frame = window->frameGeometry();
    EXPECT_GE(frame.left(), area.left());
    EXPECT_GE(frame.top(), area.top());
    EXPECT_LE(frame.right(), area.right());
    EXPECT_LE(frame.bottom(), area.bottom());
}

// What a user does with the mouse and the keyboard, through the window as the desktop delivers
// it: a click lands on whatever is on top at that point, keys go to the window's focused field.
class UserHands {
public:
    // Keeps a plain pointer, so the window must outlive this object. It must also have been shown,
    // because windowHandle() is null until the native window exists.
    explicit UserHands(QWidget* window) : window_(window) {}
    void click(QWidget* target) const
    {
        // The target only supplies the point, converted to window coordinates. Qt then chooses the
        // widget that gets the click, so anything lying over the target would take it.
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, target->mapTo(window_, target->rect().center()));
    }
    void type(const char* text) const
    {
        // Sends one char at a time, which suits ASCII text only; a multi-byte character would be
        // torn apart.
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window_->windowHandle(), *c);
    }
    void press(Qt::Key key) const { QTest::keyClick(window_->windowHandle(), key); }

private:
    QWidget* window_;
};

// Typing the phone number, clicking 登录 with no password and pressing Enter brings the toast; once
// it is gone from the screen, keys go on into the field the user was typing in, a click puts the
// caret into another field, and a click on the button reaches it.
TEST_F(LoginPageTest, onceTheToastIsGoneTheNextKeysAndClicksReachTheWindow)
{
    reply("POST", kPasswordLogin, QJsonValue("not a user"));
    LoginViewController* page = open(QJsonValue(1));
    methodHandled();
    // Keys sent to the window go to its focus widget, which Qt sets only once the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    const UserHands hands(window);

    hands.click(page->phoneLabel());
    hands.type("138");
    ASSERT_EQ(page->phoneLabel()->text(), QStringLiteral("138"));
    hands.click(page->loginButton());
    hands.press(Qt::Key_Return);
    EXPECT_EQ(toast(), QStringLiteral("用户名和密码不能为空！"));
    // Covers the time the toast stays, its fade and a small margin. This is virtual time, so the
    // test does not really wait.
    executor.advance(ProgressHUD::toastHideDelay(toast()) + ProgressHUD::fadeSeconds + 0.1);
    QApplication::processEvents();
    ASSERT_FALSE(hud.isShowing());
    EXPECT_EQ(hud.view(), nullptr) << "nothing of the toast is left over the window";

    // There is no click before this: the phone field must still have the focus, so "138" becomes
    // "13800".
    hands.type("00");
    EXPECT_EQ(page->phoneLabel()->text(), QStringLiteral("13800")) << "typed after the toast";
    hands.click(page->secureField());
    hands.type("secret");
    EXPECT_EQ(page->secureField()->text(), QStringLiteral("secret"));
    EXPECT_EQ(page->phoneLabel()->text(), QStringLiteral("13800"));
    hands.click(page->loginButton());
    const auto sent = requestsTo(kPasswordLogin);
    // Exactly one: the earlier click and the Return key, both with an empty password, must have
    // sent nothing.
    ASSERT_EQ(sent.size(), 1) << "the click reached the login button";
    EXPECT_EQ(sent[0].json().toObject().value("phone").toString(), QStringLiteral("13800"));
}

// The desktop's secret service may sit behind a prompt nobody answers, answer it seconds later,
// or refuse the token: the login page turns its window into the main window as soon as the login
// reply is in, the main window takes clicks once the busy HUD has faded, and the token is kept all
// the same, in the service or else in the user-only file.
TEST_F(LoginPageTest, theMainWindowFollowsTheLoginAtOnceWhateverTheSecretServiceDoes)
{
    enum class Service { NeverAnswers, AnswersAfterSeconds, Refuses };
    const struct {
        const char* name;
        Service service;
        // What the secret service and the file hold in the end. In each row exactly one of them
        // has the token, so it is neither lost nor left in both places.
        std::optional<QString> keyringAfter;
        std::optional<QString> fileAfter;
    } rows[] = {
        {"never answers", Service::NeverAnswers, std::nullopt, QStringLiteral("tok-1")},
        {"answers after seconds", Service::AnswersAfterSeconds, QStringLiteral("tok-1"), std::nullopt},
        {"refuses", Service::Refuses, std::nullopt, QStringLiteral("tok-1")},
    };
    const QString key = QStringLiteral("LOGIN_TOKEN");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        delete window.data();
        mainClicks = 0;
        log.clear();
        // The keyring and the file are declared before the store that works on them, so they are
        // destroyed after it.
        QHash<QString, QString> keyring;
        qm::UserDefaults file{QString()};
        auto slow = std::make_unique<qm::SlowKeychain>(keyring);
        // Taken before the move, since the store owns the keychain from then on. The pointer is
        // good for as long as the store lives.
        qm::SlowKeychain* service = slow.get();
        // The store gets the test's executor, so its wait for an answer runs on virtual time and
        // the cases below can step through it.
        qm::FallbackSecretStore store(std::move(slow), std::make_unique<qm::DefaultsSecretStore>(file), file, &executor);
        // The fixture's own client would not go through this store, so each row makes its own; the
        // page gets both through its ShellServices.
        HttpDatas client({defaults, store, httpClock, alerts, logins, backend.baseUrl(), QStringLiteral("1.0.0")});
        reply("POST", kCodeLogin, QJsonObject{{"token", "tok-1"}, {"user", QJsonObject{}}}, 0,
              QStringLiteral("login-reply"));
        LoginViewController* page = open(QJsonValue(0), ShellServices{client, defaults, store, executor, logins, hud, windows});
        methodHandled();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
        const UserHands hands(window);
        hands.click(page->phoneLabel());
        hands.type("13800000000");
        hands.click(page->codeLabel());
        hands.type("123456");
        hands.click(page->loginButton());
        ASSERT_TRUE(qm::EventPump::until([&] { return log.contains("login-reply"); }));

        // Nothing ran on the clock yet: the main window is there in the same turn as the reply.
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("主面板"));
        QWidget* main = window->contentViewController();
        ASSERT_EQ(main->objectName(), QStringLiteral("main"));
        // The service has not answered yet, so the store must hand out the token it is still
        // trying to save. The next request needs it, as the header below shows.
        EXPECT_EQ(store.read(key), QStringLiteral("tok-1"));
        EXPECT_EQ(client.commonHeaders(QStringLiteral("mac")).back().second, QByteArray("Bearer tok-1"));
        // The busy HUD lies over the window until it has faded and would take the click before
        // that.
        executor.advance(ProgressHUD::fadeSeconds + 0.05);
        QApplication::processEvents();
        hands.click(main);
        EXPECT_EQ(mainClicks, 1) << "the main window takes a click";
        // The request to save the token is still open, although the main window is already in use.
        EXPECT_EQ(service->waiting(), 1);

        // Only now does the service's behaviour differ. Silence is waited out up to the store's
        // own limit, after which the token goes to the file; the other two cases answer before the
        // limit.
        switch (row.service) {
        case Service::NeverAnswers: executor.advance(qm::FallbackSecretStore::answerBoundSeconds); break;
        case Service::AnswersAfterSeconds:
            executor.advance(3);
            ASSERT_TRUE(service->answer(true));
            break;
        case Service::Refuses:
            executor.advance(1);
            ASSERT_TRUE(service->answer(false));
            break;
        }
        // Turns a missing key into nullopt, so that it is not mistaken for a stored empty value.
        EXPECT_EQ(keyring.contains(key) ? std::optional(keyring.value(key)) : std::nullopt, row.keyringAfter);
        EXPECT_EQ(file.string(key), row.fileAfter);
        EXPECT_EQ(store.read(key), QStringLiteral("tok-1"));
        EXPECT_FALSE(log.contains(QStringLiteral("tok-1")));
        // The window uses the client and the store, which are locals of this loop pass, so it has
        // to go before they do.
        delete window.data();
    }
}

// Opens the captcha from the send-code button and answers it with `validate`, then waits for the
// send-code reply (its message as a toast).
class CountdownTest : public LoginPageTest {
protected:
    // A failed ASSERT in here ends only this helper; the test that called it carries on.
    void sendCode(LoginViewController* page, const QString& validate)
    {
        const std::size_t before = captchas.size();
        click(page->sendCodeButton());
        EXPECT_TRUE(captchas.size() == before) << "the captcha opens on the next turn";
        executor.runPending();
        ASSERT_EQ(captchas.size(), before + 1);
        EXPECT_EQ(captchaOwners.back(), page->window()) << "the captcha opens above the login window";
        // Counted before the captcha is answered, so that a repeated call in the same test expects
        // one request more than there were.
        const int sentBefore = requestsTo(kSendCode, 0).size();
        // Has the effect of a user solving the captcha; the value must arrive unchanged in the
        // request's "data".
        captchas.back()(validate);
        const auto sent = requestsTo(kSendCode, sentBefore + 1);
        ASSERT_EQ(sent.size(), sentBefore + 1);
        EXPECT_EQ(sent.last().json().toObject().value("data").toString(), validate);
        ASSERT_TRUE(qm::EventPump::until([&] { return page->isCountingDown(); }));
    }
};

TEST_F(CountdownTest, aSentCodeCountsDownFromSixtyWithOneTimer)
{
    reply("POST", kSendCode, QJsonValue(), 0, QStringLiteral("验证码已发送"));
    LoginViewController* page = open();
    methodHandled();
    type(page->phoneLabel(), QStringLiteral("13800000000"));
    sendCode(page, QStringLiteral("val-1"));

    EXPECT_EQ(toast(), QStringLiteral("验证码已发送"));
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("60s 后可重试"));
    EXPECT_FALSE(page->sendCodeButton()->isEnabled());
    // The button starts at 60 and loses one each second, so after 59 seconds it shows 1.
    executor.advance(59);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("1s 后可重试"));
    // The sixtieth second shows no 0: it brings back the text, enables the button and resets the
    // remaining time to 60 for the next round.
    executor.advance(1);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("发送验证码"));
    EXPECT_TRUE(page->sendCodeButton()->isEnabled());
    EXPECT_FALSE(page->isCountingDown());
    EXPECT_EQ(page->remainingSeconds(), 60);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 收到验证码 validate: ")));
    // The log says that a validate value came in, but must not contain the value.
    EXPECT_FALSE(log.contains(QStringLiteral("val-1")));
}

TEST_F(CountdownTest, aSecondSentCodeRestartsTheCountdownInsteadOfAddingATimer)
{
    reply("POST", kSendCode, QJsonValue());
    LoginViewController* page = open();
    methodHandled();
    type(page->phoneLabel(), QStringLiteral("13800000000"));
    sendCode(page, QStringLiteral("first"));
    // Leaves the first countdown at 50, so that a restart at 60 can be told from one that simply
    // went on.
    executor.advance(10);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("50s 后可重试"));

    // The button is disabled while counting; a captcha window opened before can still answer.
    captchas.front()(QStringLiteral("second"));
    ASSERT_EQ(requestsTo(kSendCode, 2).size(), 2);
    ASSERT_TRUE(qm::EventPump::until([&] { return page->sendCodeButton()->text() == QStringLiteral("60s 后可重试"); }));
    // One second must take away one. With the first timer still running the text would already be
    // at 58.
    executor.advance(1);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("59s 后可重试"));
    executor.advance(59);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("发送验证码"));
    EXPECT_TRUE(page->sendCodeButton()->isEnabled());
    // Two more minutes bring out a forgotten timer, which would change the text or the remaining
    // time.
    executor.advance(120);
    EXPECT_EQ(page->sendCodeButton()->text(), QStringLiteral("发送验证码"));
    EXPECT_EQ(page->remainingSeconds(), 60);
}

// The toast that follows the captcha stands over the window while the user goes on to the code
// field: the click there puts the caret into it and the typed code lands in it, not in the phone
// field that had the keys before.
TEST_F(CountdownTest, theCodeTypedWhileTheSentToastShowsLandsInTheCodeField)
{
    reply("POST", kSendCode, QJsonValue(), 0, QStringLiteral("验证码已发送"));
    LoginViewController* page = open();
    methodHandled();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    const UserHands hands(window);
    hands.click(page->phoneLabel());
    hands.type("13800138000");
    sendCode(page, QStringLiteral("val-1"));
    ASSERT_EQ(toast(), QStringLiteral("验证码已发送"));
    ASSERT_TRUE(hud.isShowing());

    hands.click(page->codeLabel());
    hands.type("123456");
    // Virtual time has not moved since the toast came up, so it is surely still there and the
    // click and keys had to get past it.
    EXPECT_TRUE(hud.isShowing()) << "typed while the toast still shows";
    EXPECT_EQ(page->codeLabel()->text(), QStringLiteral("123456"));
    EXPECT_EQ(page->phoneLabel()->text(), QStringLiteral("13800138000"));
}

TEST_F(CountdownTest, aRefusedSendStartsNoCountdown)
{
    // The code 1 marks the reply as a failure, although the request itself got through.
    reply("POST", kSendCode, QJsonValue(), 1, QStringLiteral("发送失败"));
    LoginViewController* page = open();
    methodHandled();
    type(page->phoneLabel(), QStringLiteral("13800000000"));
    click(page->sendCodeButton());
    executor.runPending();
    ASSERT_EQ(captchas.size(), 1u);
    captchas.back()(QStringLiteral("v"));
    ASSERT_EQ(requestsTo(kSendCode).size(), 1);
    // Nothing visible marks the end of a refused send, so the test waits a fixed 150 ms before
    // checking that no countdown began.
    qm::EventPump::until([] { return false; }, 150);
    EXPECT_FALSE(page->isCountingDown());
    EXPECT_TRUE(page->sendCodeButton()->isEnabled());
}

TEST_F(LoginPageTest, theAutoLoginBoxIsStoredAtOnce)
{
    LoginViewController* page = open();
    QCheckBox* box = page->autoLoginBtn();
    // A check box reacts only on its indicator and label, and the middle of a wide one may be
    // empty. The click therefore goes close to the left edge, at half height.
    const QPoint indicator(8, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    // No login has taken place: the click alone stores the choice, and the second click stores the
    // opposite.
    EXPECT_EQ(defaults.boolean(QStringLiteral("isAutoLogin")), true);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    EXPECT_EQ(defaults.boolean(QStringLiteral("isAutoLogin")), false);
}

TEST_F(LoginPageTest, aSuccessfulLoginStoresTheUserAndTurnsTheWindowIntoTheMainWindow)
{
    struct Row {
        const char* name;
        QJsonValue data;
        std::optional<QString> token; // what LOGIN_TOKEN holds afterwards
        bool entered;
    };
    const QJsonObject user{{"phone", "13800000000"}, {"nick_name", "小明"}};
    // A login without a token still goes through but removes the old token, whereas data that is
    // no login leaves the old token and the login window as they were.
    const Row rows[] = {
        {"token and user", QJsonObject{{"token", "tok-1"}, {"user", user}}, QString("tok-1"), true},
        {"no token", QJsonObject{{"user", user}}, std::nullopt, true},
        {"data that is no login", QJsonValue("x"), QString("old"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        delete window.data();
        // Starts each row with an old token, so that replaced, removed and kept can be told apart
        // afterwards.
        secrets.write(QStringLiteral("LOGIN_TOKEN"), QStringLiteral("old"));
        defaults.remove(QStringLiteral("userInfo"));
        backend.clearRequests();
        log.clear();
        reply("POST", kCodeLogin, row.data, 0, QStringLiteral("login-reply"));
        LoginViewController* page = open();
        methodHandled();
        type(page->phoneLabel(), QStringLiteral("13800000000"));
        type(page->codeLabel(), QStringLiteral("123456"));
        click(page->loginButton());
        // Checked before any waiting, while the reply cannot have been handled yet and the busy
        // HUD is still up.
        EXPECT_EQ(hud.statusText(), QStringLiteral("登录中..."));
        ASSERT_EQ(requestsTo(kCodeLogin).size(), 1);
        ASSERT_TRUE(qm::EventPump::until([&] { return log.contains("login-reply"); }));
        // Half a second of virtual time lets the HUD finish its fade, after a success as well as
        // after a failure.
        executor.advance(0.5);
        EXPECT_FALSE(hud.isShowing());

        EXPECT_EQ(secrets.read(QStringLiteral("LOGIN_TOKEN")), row.token);
        ASSERT_FALSE(window.isNull());
        if (row.entered) {
            EXPECT_EQ(UserBaseModel::stored(defaults)->nick_name, QStringLiteral("小明"));
            EXPECT_EQ(window->contentViewController()->objectName(), QStringLiteral("main"));
            EXPECT_EQ(window->windowTitle(), QStringLiteral("主面板"));
            EXPECT_EQ(window->size(), QSize(1000, 700));
        } else {
            EXPECT_FALSE(defaults.contains(QStringLiteral("userInfo")));
            EXPECT_EQ(window->windowTitle(), QStringLiteral("登录"));
        }
        // The typed code must not reach the log, whether or not the login went through.
        EXPECT_FALSE(log.contains(QStringLiteral("123456")));
    }
}

TEST_F(LoginPageTest, theCountryLabelOpensThePickerAndTakesTheChoice)
{
    reply("GET", "/api/v1/country/list",
          QJsonArray{QJsonObject{{"name_zn", "英国"}, {"country_code", "44"}}, QJsonObject{{"name_zn", "中国"}, {"country_code", "86"}}});
    LoginViewController* page = open();
    click(page->areaLabel());
    ASSERT_NE(page->popover(), nullptr);
    EXPECT_TRUE(page->popover()->isVisible());
    // The choice is handed over as the picker would do it, without a click in the list. The third
    // value is the calling code and the fifth the Chinese name, which together make up the label's
    // text.
    page->didSelectCountry(CountryListModel{QStringLiteral("GB"), {}, QStringLiteral("44"), {}, QStringLiteral("英国")});
    EXPECT_EQ(page->areaLabel()->text(), QStringLiteral("+44 (英国)"));
    // The popover goes away on a later turn of the event loop, not within the call.
    EXPECT_TRUE(qm::EventPump::until([&] { return page->popover() == nullptr; }));
}

TEST_F(LoginPageTest, theContactLinkShowsTheServiceCardInAPopUpOverTheKeyWindow)
{
    reply("GET", "/api/v1/operation/contact", QJsonValue(""));
    LoginViewController* page = open();
    // The pop-up is placed over the active window, so the login window is made active before the
    // click.
    QApplication::setActiveWindow(window);
    click(page->contractLabel());
    EXPECT_TRUE(log.contains(QStringLiteral("label 被点击了！")));
    // Searched for among the window's children, which also shows that the pop-up was put into this
    // window.
    auto* pop = window->findChild<MYCenterPopView*>();
    ASSERT_NE(pop, nullptr);
    auto* card = qobject_cast<ContactView*>(pop->contentView());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->size(), QSize(260, 260));
    EXPECT_EQ(requestsTo("/api/v1/operation/contact").size(), 1);
}

} // namespace
