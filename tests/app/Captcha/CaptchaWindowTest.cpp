// ctest-labels: ui
#include "app/Login/CaptchaViewController.h"
#include "app/Login/CaptchaWindows.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/ui/DesktopHandlers.h"
#include "platform/log/LogCapture.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_captcha";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

// The captcha page's script: posts each body in turn, then `last` (JavaScript expressions).
QByteArray page(const QStringList& bodies, const QString& extraHtml = QString(), const QString& afterMs = "0")
{
    // Each body is pasted in as a JavaScript expression, not as a string, so a test can post any
    // type or build a long value with repeat().
    QString posts;
    for (const QString& b : bodies)
        posts += QStringLiteral("window.webkit.messageHandlers.captchaHandler.postMessage(%1);\n").arg(b);
    // Passing the three texts to one arg() call fills the places in a single pass, so a percent
    // sequence inside the HTML or the scripts is not replaced again. The delay lets a test fit
    // other events in before the posts.
    return QStringLiteral("<!doctype html><html><head><meta charset=utf-8></head><body>captcha %1"
                          "<script>setTimeout(function () {\n%2}, %3);</script></body></html>")
        .arg(extraHtml, posts, afterMs)
        .toUtf8();
}

class CaptchaWindowTest : public ::testing::Test {
protected:
    CaptchaWindowTest() { app(); }

    // A captcha window over the page that `backend` serves at "/".
    void open(const QByteArray& html)
    {
        backend.route("GET", "/", qm::FakeBackend::Reply::text(html, 200, "text/html; charset=utf-8"));
        // Made without a parent; adding it to the layout hands it to the window, which then
        // deletes it.
        auto* controller = new CaptchaViewController(QUrl(backend.baseUrl() + QStringLiteral("/")));
        controller->onValidateReceived = [this](const QString& v) { validates << v; };
        window = new QWidget();
        // Closing deletes the window, so the tests can take a null pointer as the sign that it
        // closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window.data());
        layout->addWidget(controller);
        window->resize(400, 400);
        window->show();
        this->controller = controller;
    }

    // Runs before the members go, so a window left open by a test is deleted while the log, the
    // backend and validates still exist. Deleting a null pointer does nothing.
    ~CaptchaWindowTest() override { delete window.data(); }

    qm::LogCapture log;
    qm::FakeBackend backend;
    qm::FakeBackend elsewhere; // another origin: another port
    QPointer<QWidget> window;
    QPointer<CaptchaViewController> controller;
    QStringList validates;
};

TEST_F(CaptchaWindowTest, aSuccessMessageHandsOverTheValidateValueAndClosesTheWindow)
{
    struct Row {
        const char* body;
        QString validate;
    };
    const Row rows[] = {{R"({type: "success", data: {validate: "v-123"}})", QStringLiteral("v-123")},
                        {R"({type: "success", data: {validate: ""}})", QString("")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        validates.clear();
        open(page({QString::fromUtf8(row.body)}));
        ASSERT_TRUE(qm::EventPump::until([&] { return !validates.isEmpty(); }, 20000));
        EXPECT_EQ(validates, QStringList{row.validate});
        EXPECT_TRUE(qm::EventPump::until([&] { return window.isNull(); }));
    }
}

TEST_F(CaptchaWindowTest, malformedMessagesAreLoggedWithoutTheirValuesAndLeaveTheWindowOpen)
{
    // Each body breaks the expected shape in one place: wrong type, no object, no data, data as
    // text, validate as a number or absent, no type, an array, and 5008 characters of value.
    const QStringList malformed{
        R"({type: "failure", data: {validate: "secret-a"}})",
        R"("secret-b")",
        R"({type: "success"})",
        R"({type: "success", data: "secret-c"})",
        R"({type: "success", data: {validate: 77}})",
        R"({type: "success", data: {other: "secret-d"}})",
        R"({data: {validate: "secret-e"}})",
        R"([ "success", "secret-f" ])",
        R"({type: "success", data: {validate: "secret-g" + "x".repeat(5000)}})", // longer than any real value
    };
    // Messages arrive in the order posted, so once the valid last one is in, the malformed ones
    // have been dealt with.
    QStringList bodies = malformed;
    bodies << R"({type: "success", data: {validate: "last"}})";
    open(page(bodies));
    ASSERT_TRUE(qm::EventPump::until([&] { return !validates.isEmpty(); }, 20000));
    EXPECT_EQ(validates, QStringList{"last"});

    int failures = 0;
    for (const QString& line : log.lines()) {
        if (line.contains(QStringLiteral("解析失败")))
            ++failures;
        EXPECT_FALSE(line.contains(QStringLiteral("secret-"))) << line.toStdString();
    }
    EXPECT_EQ(failures, malformed.size());
}

TEST_F(CaptchaWindowTest, aMessageFromAnotherOriginIsRefused)
{
    // Straight to the entry point: only the captcha page's origin counts.
    open(page({}));
    // Called directly, the handler has finished on return, so validates can be checked without
    // running events. A local file counts as foreign too.
    controller->didReceiveScriptMessage(QUrl(elsewhere.baseUrl() + "/"), R"({"type":"success","data":{"validate":"x"}})");
    controller->didReceiveScriptMessage(QUrl("file:///tmp/captcha.html"), R"({"type":"success","data":{"validate":"x"}})");
    EXPECT_TRUE(validates.isEmpty());
    EXPECT_FALSE(window.isNull());

    // Through a page: a frame of another origin inside the captcha page tries every way to post.
    elsewhere.route("GET", "/frame", qm::FakeBackend::Reply::text(R"(<!doctype html><script>
        var body = {type: "success", data: {validate: "from-frame"}};
        try { window.webkit.messageHandlers.captchaHandler.postMessage(body); } catch (e) {}
        try { window.top.webkit.messageHandlers.captchaHandler.postMessage(body); } catch (e) {}
        try { new QWebChannel(qt.webChannelTransport, function (c) { c.objects.captchaHandler.postMessage(JSON.stringify(body)); }); } catch (e) {}
        try { window.top.document.dispatchEvent(new CustomEvent('quillmate-captcha', {detail: JSON.stringify(body)})); } catch (e) {}
        </script>)", 200, "text/html"));
    const QString frame = QStringLiteral("<iframe id=f src='%1/frame'></iframe>").arg(elsewhere.baseUrl());
    // open() only replaces the pointer, so the first window has to be deleted here or it would
    // stay around.
    delete window.data();
    open(page({R"({type: "success", data: {validate: "main"}})"}, frame, "1500"));
    ASSERT_TRUE(qm::EventPump::until([&] { return !validates.isEmpty(); }, 20000));
    // Shows that the frame was really fetched; without it, a missing from-frame value would prove
    // nothing.
    ASSERT_TRUE(elsewhere.waitForRequests(1, 1));
    qm::EventPump::until([] { return false; }, 300); // anything late from the frame
    EXPECT_EQ(validates, QStringList{"main"});
}

TEST_F(CaptchaWindowTest, theViewNeverLeavesTheCaptchaOrigin)
{
    // Four ways out run at 50, 100, 150 and 200 ms, and the page posts at 800. Had any of them
    // replaced the page, its timer would be gone and "stayed" would not arrive; that also covers
    // the file address, which no server could count.
    const QString html = QStringLiteral("<a id=l href='%1/link'>help</a><script>"
                                        "setTimeout(function () { document.getElementById('l').click(); }, 50);"
                                        "setTimeout(function () { window.location.href = '%1/away'; }, 100);"
                                        "setTimeout(function () { window.open('%1/window'); }, 150);"
                                        "setTimeout(function () { window.location.href = 'file:///etc/hostname'; }, 200);"
                                        "</script>")
                             .arg(elsewhere.baseUrl());
    open(page({R"({type: "success", data: {validate: "stayed"}})"}, html, "800"));
    ASSERT_TRUE(qm::EventPump::until([&] { return !validates.isEmpty(); }, 20000));
    EXPECT_EQ(validates, QStringList{"stayed"});
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(CaptchaWindowTest, closingTheWindowCallsNothing)
{
    // The post is due 3000 ms after the script runs, so it is still pending when the window
    // closes.
    open(page({R"({type: "success", data: {validate: "late"}})"}, QString(), "3000"));
    ASSERT_TRUE(qm::EventPump::until([&] { return log.contains(QStringLiteral("✅ 页面加载完成")); }, 20000));
    window->close();
    EXPECT_TRUE(qm::EventPump::until([&] { return window.isNull(); }));
    qm::EventPump::until([] { return false; }, 200);
    EXPECT_TRUE(validates.isEmpty());
}

TEST_F(CaptchaWindowTest, theLoginPageOpensItThroughTheInstalledFactory)
{
    ASSERT_TRUE(CaptchaWindows::hasFactory());
}

// The login page's widget leads to its window: the captcha window is made a dialog of it. That the
// window manager then keeps it above the login window is seen on a real desktop (CaptchaStackingTest).
TEST_F(CaptchaWindowTest, itIsMadeADialogOfTheLoginWindow)
{
    backend.route("GET", "/", qm::FakeBackend::Reply::text(page({}), 200, "text/html; charset=utf-8"));
    QWidget login;
    // A child is passed, not the window, so the code has to find the login window from it.
    auto* field = new QWidget(&login);
    login.resize(510, 480);
    login.show();
    // Opened as the login page opens it: above the window of the widget it names.
    QPointer<QWidget> captcha = CaptchaWindows::open(field, [](const QString&) {});
    ASSERT_FALSE(captcha.isNull());
    ASSERT_NE(captcha->windowHandle(), nullptr);
    EXPECT_EQ(captcha->windowHandle()->transientParent(), login.windowHandle());
    EXPECT_EQ(captcha->windowType(), Qt::Dialog);
    EXPECT_TRUE(captcha->isVisible());
    delete captcha.data();
}

// Links in a frame of the captcha page, clicked by the user: none of them reaches a program of
// the desktop (a mail client, a file manager, a terminal, whatever registered a scheme).
TEST_F(CaptchaWindowTest, linksInAFrameNeverReachTheDesktop)
{
    const QStringList targets{QStringLiteral("mailto:someone@example.com"), QStringLiteral("smb://10.0.0.1/share"),
                              QStringLiteral("ssh://evil.example"), QStringLiteral("quillmate-made-up://x")};
    DesktopHandlers desktop({QStringLiteral("mailto"), QStringLiteral("smb"), QStringLiteral("ssh"),
                             QStringLiteral("quillmate-made-up"), QStringLiteral("file")});
    elsewhere.route("GET", "/clicked", qm::FakeBackend::Reply::text("<!doctype html>clicked", 200, "text/html"));

    // One link per 50 pixel band of the frame, which fills the window's top; the last one, to a
    // web page, shows that the clicks arrived.
    QStringList linked = targets;
    linked << elsewhere.baseUrl() + QStringLiteral("/clicked");
    QString links;
    for (const QString& target : linked)
        links += QStringLiteral("<a style=&quot;display:block;height:50px&quot; href=&quot;%1&quot;>%1</a>")
                     .arg(target);
    // A srcdoc frame has the page's own origin, so the page's script may read its contentDocument
    // to tell when the links are there.
    const QString frame = QStringLiteral("<iframe style='position:fixed;left:0;top:0;width:400px;height:300px;border:0'"
                                         " srcdoc='<body style=&quot;margin:0&quot;>%1</body>'></iframe>")
                              .arg(links);
    open(page({}, QStringLiteral("<style>body{margin:0}</style>") + frame));
    // runJavaScript answers later through a callback; the inner wait turns that into a return
    // value for until(). The 5 links are the four targets and the web page.
    const auto frameReady = [this] {
        bool ready = false;
        bool answered = false;
        controller->webView()->page()->runJavaScript(
            QStringLiteral("(function () { var f = document.querySelector('iframe');"
                           " return !!f && !!f.contentDocument && f.contentDocument.readyState === 'complete'"
                           " && f.contentDocument.links.length === 5; })()"),
            [&](const QVariant& v) {
                ready = v.toBool();
                answered = true;
            });
        qm::EventPump::until([&] { return answered; }, 5000);
        return ready;
    };
    ASSERT_TRUE(qm::EventPump::until(frameReady, 20000));

    // Mouse events must go to the web view's focus proxy, the inner widget that takes the page's
    // input; origin is the view's top left corner in that widget's coordinates.
    QWidget* surface = controller->webView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint origin = surface->mapFrom(controller->webView(), QPoint(0, 0));
    // As the window is set up; then with the web engine's own refusal of unknown schemes lifted:
    // the page still lets no frame go there.
    for (const auto policy : {controller->webView()->page()->settings()->unknownUrlSchemePolicy(),
                              QWebEngineSettings::AllowAllUnknownUrlSchemes}) {
        SCOPED_TRACE(int(policy));
        controller->webView()->page()->settings()->setUnknownUrlSchemePolicy(policy);
        // Otherwise the request from the first round would satisfy the wait of the second.
        elsewhere.clearRequests();
        // After the reload, the frame must hold its links again. While it still shows the other
        // origin its contentDocument is null to the page, so the old page does not pass.
        ASSERT_TRUE(qm::EventPump::until(frameReady, 20000));
        // Clicks the middle of each band, at heights 25, 75, 125, 175 and 225; the loop includes
        // targets.size() because the fifth link is the web page.
        for (int i = 0; i <= int(targets.size()); ++i)
            QTest::mouseClick(surface, Qt::LeftButton, {}, origin + QPoint(100, 25 + 50 * i));
        // Clicked last, so its request means the four clicks before it were delivered as well.
        ASSERT_TRUE(elsewhere.waitForRequests(1, 20000)) << "the clicks reached the frame";
        qm::EventPump::until([] { return false; }, 500); // anything late
        EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(window.isNull()) << "the captcha stays";
        // The last click led the frame away; reloading brings the links back for the next policy.
        controller->webView()->page()->triggerAction(QWebEnginePage::Reload);
    }
}

} // namespace
