// ctest-labels: ui
#include "app/Login/CaptchaProcess.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/log/LogCapture.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_captcha_program";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

// The captcha program as the application runs it: the web-view window in a process of its own.
class CaptchaProgramTest : public ::testing::Test {
protected:
    CaptchaProgramTest() { app(); }

    QPointer<CaptchaProcess> start(const QByteArray& script)
    {
        backend.route("GET", "/", qm::FakeBackend::Reply::text("<!doctype html><html><body>captcha<script>" + script
                                                                   + "</script></body></html>",
                                                               200, "text/html; charset=utf-8"));
        return CaptchaProcess::start(QStringLiteral(QM_CAPTCHA_PROGRAM), QUrl(backend.baseUrl() + QStringLiteral("/")),
                                     [this](const QString& v) { validates << v; });
    }

    qm::LogCapture log;
    qm::FakeBackend backend;
    QStringList validates;
};

TEST_F(CaptchaProgramTest, aSolvedCaptchaReachesTheApplicationAndTheProgramEnds)
{
    QPointer<CaptchaProcess> process = start(R"(setTimeout(function () {
        window.webkit.messageHandlers.captchaHandler.postMessage({type: "failure", data: {validate: "secret-x"}});
        window.webkit.messageHandlers.captchaHandler.postMessage({type: "success", data: {validate: "v-\"42\"\n"}});
    }, 0);)");
    ASSERT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 60000)) << log.joined().toStdString();
    EXPECT_EQ(validates, QStringList{QStringLiteral("v-\"42\"\n")});
    // The program's own log arrives here, still without values.
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 页面加载完成")));
    EXPECT_TRUE(log.contains(QStringLiteral("解析失败")));
    EXPECT_FALSE(log.joined().contains(QStringLiteral("secret-x")));
    EXPECT_FALSE(log.contains(QStringLiteral("意外关闭")));
}

TEST_F(CaptchaProgramTest, theWindowClosesWhenTheApplicationLetsGo)
{
    QPointer<CaptchaProcess> process = start("");
    ASSERT_TRUE(qm::EventPump::until([&] { return log.contains(QStringLiteral("✅ 页面加载完成")); }, 60000));
    process->stop();
    EXPECT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 20000));
    EXPECT_TRUE(validates.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("意外关闭")));
}

} // namespace
