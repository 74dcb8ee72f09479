/*
 * Exercises the settings store and the secret stores layered over it by writing values and reading
 * them back through the same object or through a second one on the same path. Reads yield an
 * optional, so a missing value, a value of another type and an empty string stay distinguishable.
 * The last test runs an event loop, because the choice of secret store is settled asynchronously.
 */
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogCapture.h"

#include <QCoreApplication>

#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;

TEST(UserDefaults, ReadsOnlyTheTypeThatWasStored)
{
    UserDefaults d({});
    d.setString("s", "text");
    d.setBool("b", true);
    // 2^53 + 1, the first integer a double cannot hold: a trip through floating point would return
    // 9007199254740992.
    d.setInteger("i", 9007199254740993LL);
    d.setDouble("f", 0.5);
    // The explicit length keeps the leading zero byte; without it QByteArray would stop there and
    // be empty.
    d.setData("d", QByteArray("\x00\xff", 2));

    EXPECT_EQ(d.string("s"), QString("text"));
    EXPECT_EQ(d.boolean("b"), true);
    EXPECT_EQ(d.integer("i"), 9007199254740993LL);
    EXPECT_EQ(d.doubleValue("f"), 0.5);
    EXPECT_EQ(d.data("d"), QByteArray("\x00\xff", 2));

    // A getter of the wrong type finds nothing rather than converting: the bool does not read as
    // "true".
    EXPECT_FALSE(d.string("b"));
    EXPECT_FALSE(d.integer("s"));
    EXPECT_FALSE(d.data("s"));
    EXPECT_FALSE(d.boolean("missing"));
    d.remove("s");
    EXPECT_FALSE(d.string("s"));
    EXPECT_FALSE(d.contains("s"));
}

TEST(UserDefaults, PersistsToAUserOnlyFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/conf/defaults.json";
    {
        // Scoped so that this object is gone before the second one reads, which leaves the file as
        // the only source.
        UserDefaults d(path);
        d.setString("LOGIN_TOKEN", "");
        d.setBool("isAutoLogin", true);
    }
    UserDefaults again(path);
    EXPECT_EQ(again.string("LOGIN_TOKEN"), QString(""));
    EXPECT_EQ(again.boolean("isAutoLogin"), true);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(tmp.path() + "/conf").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserDefaults, CorruptFileReadsAsEmpty)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/defaults.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    UserDefaults d(path);
    EXPECT_FALSE(d.string("anything"));
    d.setString("k", "v");
    // Read while d still exists, so setString itself must already have replaced the broken text on
    // disk.
    EXPECT_EQ(UserDefaults(path).string("k"), QString("v"));
}

TEST(DefaultsSecretStore, KeepsMissingAndEmptyApart)
{
    UserDefaults d({});
    DefaultsSecretStore s(d);
    EXPECT_FALSE(s.read("LOGIN_TOKEN"));
    s.write("LOGIN_TOKEN", "");
    EXPECT_EQ(s.read("LOGIN_TOKEN"), QString(""));
    s.remove("LOGIN_TOKEN");
    EXPECT_FALSE(s.read("LOGIN_TOKEN"));
}

TEST(SecretStore, FallsBackToTheUserOnlyDefaultsWithOneWarningWhenNoSecretServiceAnswers)
{
    // No session bus at all: the secret service cannot answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmate-test-bus");
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // Installed before make, so that a warning given while the store is being chosen is counted
    // too.
    LogCapture log;
    UserDefaults d({});
    auto store = SecretStore::make("QuillmateTest", "LOGIN_TOKEN", d);
    bool answered = false;
    store->whenAnswered([&answered] { answered = true; });
    // Bounds the wait, so a store that stays silent fails the assertion below instead of hanging
    // the run.
    QDeadlineTimer deadline(20000);
    while (!answered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(answered);
    store->write("LOGIN_TOKEN", "tok-123");
    EXPECT_EQ(d.string("LOGIN_TOKEN"), QString("tok-123"));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("⚠️"));
    EXPECT_FALSE(log.joined().contains("tok-123"));
}
