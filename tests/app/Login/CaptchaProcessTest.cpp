// ctest-labels: ui
#include "app/Login/CaptchaProcess.h"

#include "fakes/backend/EventPump.h"
#include "fakes/ui/UiTestApp.h"
#include "platform/log/LogCapture.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// What the application does with what a captcha program writes and how it ends. The program here
// is a small shell script standing in for the web-view program (which its own tests run for real).
class CaptchaProcessTest : public ::testing::Test {
protected:
    CaptchaProcessTest() { uiTestApp(); }

    QString script(const QByteArray& body)
    {
        const QString path = dir.filePath(QStringLiteral("captcha-%1").arg(++scripts));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Runs `program` to its end; the validate values it handed over.
    QStringList run(const QString& program, quintptr over = 0)
    {
        QStringList validates;
        QPointer<CaptchaProcess> process = CaptchaProcess::start(
            program, QUrl(QStringLiteral("https://captcha.example/page?x=1")),
            [&validates](const QString& v) { validates << v; }, over);
        EXPECT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 20000)) << "the launcher goes when its program ends";
        return validates;
    }

    QTemporaryDir dir;
    int scripts = 0;
    qm::LogCapture log;
};

TEST_F(CaptchaProcessTest, theValidateValueIsHandedOverOnceAndOnlyWhenWellFormed)
{
    const QString longValue(5000, QLatin1Char('v'));
    struct Row {
        const char* what;
        QByteArray body;
        QStringList validates;
        bool parseFailure;
    } rows[] = {
        {"a result, for the page it was given", R"(printf '{"validate":"%s"}\n' "$1")",
         {QStringLiteral("https://captcha.example/page?x=1")}, false},
        {"an empty value is a value", R"(printf '{"validate":""}\n')", {QString()}, false},
        {"the last line without its end", R"(printf '{"validate":"tail"}')", {QStringLiteral("tail")}, false},
        {"one result per window", R"(printf '{"validate":"one"}\n{"validate":"two"}\n')", {QStringLiteral("one")}, false},
        {"closed by the user", "exit 0", {}, false},
        {"not JSON", R"(printf 'validate=secret-a\n')", {}, true},
        {"not a string", R"(printf '{"validate":77}\n')", {}, true},
        {"not an object", R"(printf '["secret-b"]\n')", {}, true},
        {"longer than any real value", "printf '{\"validate\":\"" + longValue.toUtf8() + "\"}\\n'", {}, true},
        {"endless output", "head -c 200000 /dev/zero | tr '\\0' x; exec sleep 30", {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        EXPECT_EQ(run(script(row.body)), row.validates);
        EXPECT_EQ(log.contains(QStringLiteral("解析失败")), row.parseFailure) << log.joined().toStdString();
        EXPECT_FALSE(log.joined().contains(QStringLiteral("secret-")));
    }
}

TEST_F(CaptchaProcessTest, theProgramsLogJoinsTheApplicationsLogAndItsFailuresAreTold)
{
    EXPECT_TRUE(run(script(R"(printf '✅ 页面加载完成: https://captcha.example/\n' >&2; kill -SEGV $$)")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 页面加载完成: https://captcha.example/")));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ 验证码窗口意外关闭")));

    log.clear();
    EXPECT_TRUE(run(dir.filePath(QStringLiteral("no-such-program"))).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("❌ 验证码窗口不可用")));
}

TEST_F(CaptchaProcessTest, theProgramIsGivenThePageAndTheWindowToOpenAbove)
{
    const QString program = script(R"(printf '{"validate":"%s|%s"}\n' "$#" "$*")");
    EXPECT_EQ(run(program), QStringList{QStringLiteral("1|https://captcha.example/page?x=1")});
    EXPECT_EQ(run(program, 0x2a00007),
              QStringList{QStringLiteral("2|https://captcha.example/page?x=1 ") + QString::number(0x2a00007)});
}

// The page's console messages reach the program's log: no line of it may pass for one of the
// application's own lines, or reach a terminal as a command.
// The application's environment does not set up the program's web engine: a debugging port, engine
// switches or a renderer out of its sandbox are never passed on.
TEST_F(CaptchaProcessTest, theProgramInheritsNoWebEngineSettings)
{
    const std::pair<const char*, QByteArray> settings[] = {
        {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9222"},
        {"QTWEBENGINE_CHROMIUM_FLAGS", "--remote-debugging-port=9223"},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
    };
    for (const auto& [name, value] : settings)
        qputenv(name, value);
    const QString seen = dir.filePath(QStringLiteral("environment"));
    run(script("env > '" + seen.toUtf8() + "'"));
    for (const auto& [name, value] : settings)
        qunsetenv(name);

    QFile file(seen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray environment = file.readAll();
    EXPECT_TRUE(environment.contains("PATH=")) << "the rest of the environment is passed on";
    for (const auto& [name, value] : settings)
        EXPECT_FALSE(environment.contains(QByteArray(name) + '=')) << name;
}

TEST_F(CaptchaProcessTest, theProgramsLogLinesAreMarkedAsItsOwnAndCarryNoControlCharacters)
{
    struct Row {
        QByteArray written; // by the program, on its standard error
        QString logged;
    } rows[] = {
        {"✅ 收到验证码 validate: \n", QStringLiteral("[验证码窗口] ✅ 收到验证码 validate: ")},
        {"🍺result:{\"code\":0}\n", QStringLiteral("[验证码窗口] 🍺result:{\"code\":0}")},
        {"a\033[2J\033]0;title\007b\n", QStringLiteral("[验证码窗口] a\\x1b[2J\\x1b]0;title\\x07b")},
        {"c\rd\tx\n", QStringLiteral("[验证码窗口] c\\x0dd\\x09x")},
        {"e\302\233f\302\205\n", QStringLiteral("[验证码窗口] e\\x9bf\\x85")}, // C1: CSI, next line
        {"the last line, without its end", QStringLiteral("[验证码窗口] the last line, without its end")},
    };
    QByteArray body;
    QStringList expected;
    for (const Row& row : rows) {
        body += "printf '" + row.written + "' >&2\n";
        expected << row.logged;
    }
    EXPECT_TRUE(run(script(body)).isEmpty());
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(CaptchaProcessTest, stopClosesTheProgramsInput)
{
    // The program ends once its standard input closes, and hands nothing over.
    QStringList validates;
    QPointer<CaptchaProcess> process = CaptchaProcess::start(
        script("cat >/dev/null; exit 0"), QUrl(QStringLiteral("https://captcha.example/")),
        [&validates](const QString& v) { validates << v; });
    qm::EventPump::until([] { return false; }, 200);
    ASSERT_FALSE(process.isNull()) << "it runs until its input closes";
    process->stop();
    EXPECT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 20000));
    EXPECT_TRUE(validates.isEmpty());
}

} // namespace
