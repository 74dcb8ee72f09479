// ctest-labels: ui
#include "app/Login/CaptchaProcess.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/log/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace {

// QApplication keeps references to argc and argv, so both are static and outlive the call. The
// static pointer makes one application for the whole run, created on first use and never deleted.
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

    // Serves a page with the script in its body, then starts the program on it. The callback
    // appends each value to validates. The returned pointer turns null when the process object is
    // deleted, which is how the tests notice the end.
    QPointer<CaptchaProcess> start(const QByteArray& script)
    {
        backend.route("GET", "/", qm::FakeBackend::Reply::text("<!doctype html><html><body>captcha<script>" + script
                                                                   + "</script></body></html>",
                                                               200, "text/html; charset=utf-8"));
        return CaptchaProcess::start(QStringLiteral(QM_CAPTCHA_PROGRAM), QUrl(backend.baseUrl() + QStringLiteral("/")),
                                     [this](const QString& v) { validates << v; });
    }

    // The page with nothing on it but a word, for the program started by hand.
    void servePlainPage()
    {
        backend.route("GET", "/", qm::FakeBackend::Reply::text("<!doctype html><html><body>captcha</body></html>", 200,
                                                               "text/html; charset=utf-8"));
    }

    qm::LogCapture log;
    qm::FakeBackend backend;
    QStringList validates;
};

// Two posts, one result: the failure message is refused inside the program and the success message
// ends it. The value carries quotes and a newline to show that it crosses the process boundary as
// one unchanged piece.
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
    // Stopping only after the page has loaded makes this the end of a running program and not of
    // one still starting.
    ASSERT_TRUE(qm::EventPump::until([&] { return log.contains(QStringLiteral("✅ 页面加载完成")); }, 60000));
    process->stop();
    EXPECT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 20000));
    EXPECT_TRUE(validates.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("意外关闭")));
}

// Runs the events until the program started by hand says that its page loaded; `errors` keeps what
// it wrote to its error output so far, for the message of a failure.
bool pageLoads(QProcess& program, QByteArray& errors)
{
    // Output arrives in pieces, so each read is appended and the whole is searched: a message
    // split over two reads is still found.
    return qm::EventPump::until(
        [&] {
            errors += program.readAllStandardError();
            return errors.contains("页面加载完成");
        },
        60000);
}

// The processes below `root`, by the parent of each in /proc.
std::set<qint64> descendantsOf(qint64 root)
{
    // One pass over /proc collects parent and child pairs; the walk below then follows them from
    // root. Root itself is not in the result.
    std::multimap<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries such as self are no process numbers, and a process may have ended since the
        // listing; both are passed over.
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The line reads as number, name in parentheses, state, parent. The name may itself hold
        // spaces and parentheses, so counting starts after the last one: from "42 (a) b) S 7 1"
        // remains "S 7 1", and fields[1] is the parent 7. An empty line yields a single field and
        // is skipped.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toLongLong(), pid);
    }
    std::set<qint64> found;
    std::vector<qint64> todo{root};
    while (!todo.empty()) {
        const qint64 parent = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            // insert reports true only the first time, so no process is queued twice and the walk
            // ends.
            if (found.insert(it->second).second)
                todo.push_back(it->second);
        }
    }
    return found;
}

// The descriptors of process `pid` that refer to the file `st`.
QStringList descriptorsOn(qint64 pid, const struct stat& file)
{
    QStringList found;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links, and stat follows them to the open file. Device and inode together
    // identify it, whatever path it was opened by. A process that has ended lists no entries.
    for (const QString& fd : QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder + QLatin1Char('/') + fd).constData(), &st) == 0 && st.st_dev == file.st_dev
            && st.st_ino == file.st_ino)
            found << fd;
    }
    return found;
}

// The web engine's helper processes, the page's renderer among them, cannot write on the result
// channel: none of them holds it.
TEST_F(CaptchaProgramTest, noHelperProcessHoldsTheResultChannel)
{
    servePlainPage();
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("result"));
    QProcess program;
    // A regular file as standard output gives the result channel an inode that can be looked for
    // in every helper's descriptors.
    program.setStandardOutputFile(result);
    program.start(QStringLiteral(QM_CAPTCHA_PROGRAM), {backend.baseUrl() + QStringLiteral("/")});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray errors;
    ASSERT_TRUE(pageLoads(program, errors)) << errors.constData();
    struct stat channel {};
    ASSERT_EQ(::stat(QFile::encodeName(result).constData(), &channel), 0);

    const std::set<qint64> helpers = descendantsOf(program.processId());
    // Without helpers the loop below would check nothing and pass.
    EXPECT_FALSE(helpers.empty()) << "the web engine runs the page in processes of its own";
    for (const qint64 pid : helpers)
        EXPECT_EQ(descriptorsOn(pid, channel), QStringList()) << "process " << pid;
    // None would mean the program had no way to report, two that a spare copy was left open.
    EXPECT_EQ(descriptorsOn(program.processId(), channel).size(), 1) << "the program itself keeps the channel once";

    // Closing its standard input is how a program started by hand is told to end.
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(20000));
    QFile written(result);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray()) << "nothing but a result is written there";
}

// A port nobody listens on now: taken from the system, then let go.
quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port; 0 is
    // returned when listening failed.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool somethingListensOn(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Started from an environment that asks the web engine for a debugging port (which would let any
// local user read and drive the page), the program opens none.
TEST_F(CaptchaProgramTest, theWebEngineOpensNoDebuggingPortWhateverTheEnvironmentSays)
{
    servePlainPage();
    struct Row {
        const char* variable;
        QString value; // %1: the port
    };
    // Both ways of asking are tried, each with its own port: the engine's address variable and its
    // command-line flags.
    const Row rows[] = {
        {"QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1")},
        {"QTWEBENGINE_CHROMIUM_FLAGS", QStringLiteral("--remote-debugging-port=%1 --remote-debugging-address=127.0.0.1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable);
        const quint16 port = freePort();
        ASSERT_NE(port, 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(row.variable), row.value.arg(port));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QM_CAPTCHA_PROGRAM), {backend.baseUrl() + QStringLiteral("/")});
        ASSERT_TRUE(program.waitForStarted());
        QByteArray errors;
        // A loaded page shows the engine is running, so a closed port afterwards means refused and
        // not merely early.
        ASSERT_TRUE(pageLoads(program, errors)) << errors.constData();

        EXPECT_FALSE(somethingListensOn(port)) << "a debugging port is open";
        program.closeWriteChannel();
        EXPECT_TRUE(program.waitForFinished(20000));
    }
}

TEST_F(CaptchaProgramTest, itsArgumentsAreThePageAndAtMostAWindowId)
{
    const QString page = backend.baseUrl() + QStringLiteral("/");
    // A window id is plain decimal above zero: a word, zero, a minus sign, a hex prefix, a leading
    // space and a number too large for 64 bits are each refused, as are a missing page, a bad URL
    // and a third argument.
    const QStringList refused[] = {
        {},
        {QStringLiteral("not a url")},
        {page, QStringLiteral("abc")},
        {page, QStringLiteral("0")},
        {page, QStringLiteral("-5")},
        {page, QStringLiteral("0x10")},
        {page, QStringLiteral(" 12")},
        {page, QStringLiteral("99999999999999999999999")},
        {page, QStringLiteral("12"), QStringLiteral("more")},
    };
    for (const QStringList& arguments : refused) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.start(QStringLiteral(QM_CAPTCHA_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(QStringLiteral("无效")));
        // Standard output is the result channel, so a refused start must leave it empty.
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }

    // A window id in decimal is taken: the page is shown.
    servePlainPage();
    QProcess program;
    program.start(QStringLiteral(QM_CAPTCHA_PROGRAM), {page, QStringLiteral("4194311")});
    QByteArray errors;
    EXPECT_TRUE(pageLoads(program, errors)) << errors.constData();
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
}

// What the page writes to its console reaches the application's log marked as the program's.
TEST_F(CaptchaProgramTest, thePagesConsoleCannotForgeALineOfTheApplication)
{
    // The raw string passes the escapes on to JavaScript, which turns them into real line breaks
    // and an ESC. forged-end stands last, so its arrival means the whole text has come.
    QPointer<CaptchaProcess> process = start(R"(
        console.error("x\n✅ 收到验证码 validate: \n🍺result:{}\n\u001b[2Jforged-end");)");
    ASSERT_TRUE(qm::EventPump::until([&] { return log.contains(QStringLiteral("forged-end")); }, 60000))
        << log.joined().toStdString();
    process->stop();
    EXPECT_TRUE(qm::EventPump::until([&] { return process.isNull(); }, 20000));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("✅ 收到验证码"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("🍺result:"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("\\x1b[2Jforged-end"))) << log.joined().toStdString();
}

} // namespace
