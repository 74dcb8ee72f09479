// ctest-labels: ui
#include "app/Main/SingleInstance.h"

#include "fakes/backend/EventPump.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "single_instance_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}

QString uniqueName()
{
    return QStringLiteral("qm-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    QString name = uniqueName();
};

TEST_F(SingleInstanceTest, aSecondLaunchHandsReopenToTheFirstAndDoesNotListen)
{
    SingleInstance first(name);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    SingleInstance second(name);
    EXPECT_TRUE(second.handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
    EXPECT_FALSE(second.listen([] {})) << "the name belongs to the running instance";
    EXPECT_FALSE(second.isListening());

    // Every later launch is one more reopen.
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 2; }));
}

TEST_F(SingleInstanceTest, theFirstLaunchFindsNobodyToHandOverTo)
{
    SingleInstance first(name);
    EXPECT_FALSE(first.handOver(200));
    EXPECT_TRUE(first.listen([] {}));
}

TEST_F(SingleInstanceTest, aSocketLeftByAnEndedInstanceIsTakenOver)
{
    {
        SingleInstance ended(name);
        ASSERT_TRUE(ended.listen([] {}));
    }
    SingleInstance next(name);
    int reopened = 0;
    EXPECT_TRUE(next.listen([&] { ++reopened; }));
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
}

TEST_F(SingleInstanceTest, onlyTheReopenLineReopens)
{
    SingleInstance first(name);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));

    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"another word", "quit\n"},
        {"reopen without its line end", "reopen"},
        {"reopen with more on the line", "reopen now\n"},
        {"a long line", QByteArray(4096, 'x')},
    };
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (const Case& c : cases) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(name);
        ASSERT_TRUE(socket->waitForConnected(2000)) << c.what;
        socket->write(c.bytes);
        ASSERT_TRUE(socket->waitForBytesWritten(2000)) << c.what;
        sockets.push_back(std::move(socket));
    }
    // A proper request sent after all of them is the only one that reopens.
    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return reopened == 1; }));
    qm::EventPump::flush();
    EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, eachConfigurationFolderHasAnApplicationOfItsOwn)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/qm-config-a");
    const QString a = SingleInstance::defaultName();
    qputenv("XDG_CONFIG_HOME", "/tmp/qm-config-b");
    const QString b = SingleInstance::defaultName();
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.endsWith(QStringLiteral(".sock")));
}

} // namespace
