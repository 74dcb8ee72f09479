// The captcha program's window as the window manager keeps it: above the login window it was
// opened for, even after a click on that window. Run on the test's own X server with openbox.
#include "fakes/backend/FakeBackend.h"
#include "journey/XDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

// A plain top-level window of the test's own process, standing in for the login window: another
// process's window, as the application's is to the captcha program.
class ForeignWindow {
public:
    explicit ForeignWindow(const QString& display)
    {
        x_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(x_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        id_ = xcb_generate_id(x_);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, id_, screen->root, 100, 100, 700, 500, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const char* title = "登录";
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(title)), title);
        map();
    }
    ~ForeignWindow() { xcb_disconnect(x_); }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    quint64 id() const { return id_; }
    void map()
    {
        xcb_map_window(x_, id_);
        xcb_flush(x_);
    }

private:
    xcb_connection_t* x_ = nullptr;
    xcb_window_t id_ = 0;
};

class CaptchaStacking : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qm::test::XDesktop::available())
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xprop, xwininfo or import missing";
        desktop = std::make_unique<qm::test::XDesktop>();
        ASSERT_TRUE(desktop->isRunning()) << desktop->error().toStdString();
        backend.route("GET", "/captcha.html",
                      qm::FakeBackend::Reply::text("<!doctype html><html><body>captcha</body></html>", 200,
                                                   "text/html; charset=utf-8"));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.closeWriteChannel();
            if (!program.waitForFinished(20000))
                program.kill();
        }
        if (HasFailure())
            std::cerr << "---- captcha program ----\n" << errors.toStdString() << "\n";
    }

    // The client window of the program's that the window manager lists, once there is one.
    std::optional<quint64> programWindow(quint64 besides)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 && program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(100);
            errors += program.readAllStandardError();
            for (const quint64 id : desktop->stacking()) {
                if (id != besides && desktop->viewableGeometry(id).isValid() && errors.contains("页面加载完成"))
                    return id;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<qm::test::XDesktop> desktop;
    qm::FakeBackend backend;
    QProcess program;
    QByteArray errors;
};

TEST_F(CaptchaStacking, theCaptchaWindowStaysAboveTheLoginWindowItWasOpenedFor)
{
    ForeignWindow login(desktop->display());
    ASSERT_NE(login.id(), 0u);
    QElapsedTimer waited;
    waited.start();
    for (int tries = 1; !desktop->viewableGeometry(login.id()).isValid() && waited.elapsed() < 10000; ++tries) {
        QThread::msleep(50);
        if (tries % 20 == 0)
            login.map(); // a window manager still starting up may have let the first request go
    }
    ASSERT_TRUE(desktop->viewableGeometry(login.id()).isValid()) << "the login window is on the screen";

    QStringList environment = QProcess::systemEnvironment();
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [](const QString& v) {
                                         return v.startsWith(QLatin1String("DISPLAY="))
                                             || v.startsWith(QLatin1String("QT_QPA_PLATFORM="));
                                     }),
                      environment.end());
    environment << QStringLiteral("DISPLAY=") + desktop->display() << QStringLiteral("QT_QPA_PLATFORM=xcb");
    program.setEnvironment(environment);
    program.start(QStringLiteral(QM_CAPTCHA_PROGRAM),
                  {backend.baseUrl() + QStringLiteral("/captcha.html"), QString::number(login.id())});
    ASSERT_TRUE(program.waitForStarted());
    const std::optional<quint64> captcha = programWindow(login.id());
    ASSERT_TRUE(captcha.has_value()) << "the captcha window is on the screen";

    // The window manager is told whose it is.
    QString transientFor;
    desktop->run(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), QString::number(*captcha), QStringLiteral("WM_TRANSIENT_FOR")}, &transientFor);
    const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = id.match(transientFor);
    EXPECT_TRUE(match.hasMatch()) << transientFor.toStdString();
    if (match.hasMatch())
        EXPECT_EQ(match.captured(1).mid(2).toULongLong(nullptr, 16), login.id());

    // A click on the login window gives it the keyboard but leaves the captcha window above it.
    desktop->clickIn(login.id(), 20, 20);
    waited.restart();
    while (desktop->focusedWindow() != login.id() && waited.elapsed() < 10000)
        QThread::msleep(50);
    ASSERT_EQ(desktop->focusedWindow(), login.id()) << "the click reached the login window";
    QThread::msleep(300); // the window manager restacks after the focus moved
    const QList<quint64> stack = desktop->stacking();
    ASSERT_TRUE(stack.contains(*captcha) && stack.contains(login.id()));
    EXPECT_GT(stack.indexOf(*captcha), stack.indexOf(login.id())) << "the captcha window lies above the login window";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
