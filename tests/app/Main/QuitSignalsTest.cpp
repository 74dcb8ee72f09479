// ctest-labels: ui
#include "app/Main/QuitSignals.h"

#include "fakes/backend/EventPump.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

namespace {
// Reuses an application object if there is one. The arguments are static because QCoreApplication
// keeps referring to them for as long as it lives.
QCoreApplication& coreApp()
{
    static int argc = 1;
    static char name[] = "test_quit_signals";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}
} // namespace

class QuitSignalsTest : public testing::TestWithParam<int> {};

TEST_P(QuitSignalsTest, ASignalThatEndsProgramsBecomesAQuitRequestOnTheMainThread)
{
    coreApp();
    int quits = 0;
    {
        QuitSignals watcher([&quits] { ++quits; });
        ASSERT_TRUE(watcher.isWatching());
        ::raise(GetParam()); // without the handler the process would end here
        // raise() returns after the handler has run, so a count of zero shows that the callback
        // waits for the event loop.
        EXPECT_EQ(quits, 0) << "nothing runs inside the signal handler";
        EXPECT_TRUE(qm::EventPump::until([&] { return quits == 1; }, 5000));
        ::raise(GetParam());
        EXPECT_TRUE(qm::EventPump::until([&] { return quits == 2; }, 5000)) << "every signal asks again";
    }
    // A null new action only reads the current one. The watcher has already ended at the brace
    // above, so this sees what its destructor left behind.
    struct sigaction now = {};
    ::sigaction(GetParam(), nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default handling is back once it ends";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    // Names the three values of the list above; a signal added there needs a branch here, or it
    // would be named SIGHUP too.
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});
