// ctest-labels: ui
#include "app/Main/QuitSequence.h"

#include "fakes/ui/UiTestApp.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

namespace {

// A window that notes when (on the virtual clock) it was closed.
class NotedWindow final : public QWidget {
public:
    // Holds the clock by reference, so the clock has to be declared before the window and outlive
    // it.
    explicit NotedWindow(qm::ManualExecutor& clock) : clock_(clock) {}
    std::optional<double> closedAt;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // Keeps the first close only; a later close event must not move the noted time.
        if (!closedAt)
            closedAt = clock_.now();
        e->accept();
    }

private:
    qm::ManualExecutor& clock_;
};

struct QuitCase {
    const char* name;
    std::optional<double> doneAfter; // seconds until the participant is done; none: never, or no participant
    bool participant;
    double closedAt; // when the windows close
};
// Makes googletest print the case by its name in failure messages instead of dumping its bytes.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitSequenceTest : public testing::TestWithParam<QuitCase> {};

} // namespace

TEST_P(QuitSequenceTest, HoldsTheQuitBackUntilEveryParticipantIsDoneOrTheWaitEnds)
{
    const QuitCase& c = GetParam();
    uiTestApp();
    qm::ManualExecutor clock;
    // Declared after the clock it refers to, so it is destroyed first.
    auto sequence = std::make_unique<QuitSequence>(clock);
    sequence->install();
    ASSERT_EQ(QuitSequence::installed(), sequence.get());
    NotedWindow window(clock);
    window.show();

    QObject owner;
    int calls = 0;
    bool windowOpenWhenTold = false;
    if (c.participant) {
        sequence->add(&owner, [&](QuitSequence::Done done) {
            ++calls;
            windowOpenWhenTold = window.isVisible();
            // A delay of 0.0 still counts as set, so done goes through the clock at once. Only an
            // empty value leaves done uncalled, and then the sequence's own wait has to end the
            // quit.
            if (c.doneAfter)
                clock.after(*c.doneAfter, done);
        });
    }
    // The clock runs a quarter second per turn of the event loop, which quits once.
    QTimer ticks;
    ticks.callOnTimeout([&] {
        // Virtual time moves only here. Without these ticks neither a delayed done nor the end of
        // the wait would come.
        clock.advance(0.25);
        if (clock.now() > 10)
            QCoreApplication::exit(3); // never reached when the quit goes on
    });
    ticks.start(1);
    // Fires once exec() is running, so the quit meets a live event loop.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    ASSERT_TRUE(window.closedAt.has_value()) << "the quit closes the windows in the end";
    // Time moves in steps of 0.25, so a close due at 1.0 may be noted one step later, at 1.25. The
    // tolerance of 0.3 covers one step but not two.
    EXPECT_NEAR(*window.closedAt, c.closedAt, 0.3);
    if (c.participant) {
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(windowOpenWhenTold) << "participants hear of the quit before any window closes";
    }
    EXPECT_FALSE(sequence->isWaiting());
}

INSTANTIATE_TEST_SUITE_P(Table, QuitSequenceTest,
    testing::Values(QuitCase{"NoParticipant", std::nullopt, false, 0},
                    QuitCase{"DoneAtOnce", 0.0, true, 0},
                    QuitCase{"DoneAfterASecond", 1.0, true, 1.0},
                    QuitCase{"NeverDoneWaitsTwoSeconds", std::nullopt, true, QuitSequence::waitSeconds}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuitSequence, AParticipantWhoseOwnerIsGoneIsNotAsked)
{
    uiTestApp();
    qm::ManualExecutor clock;
    QuitSequence sequence(clock);
    sequence.install();
    int calls = 0;
    {
        QObject owner;
        // The owner ends at the closing brace, before the quit is asked for, and its participant
        // must go with it.
        sequence.add(&owner, [&](QuitSequence::Done) { ++calls; });
    }
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    // A real timer, because the manual clock stands still in this test: if the quit were held
    // back, nothing else would end the loop. Exit code 3 then fails the check on exec().
    QTimer guard;
    guard.callOnTimeout([] { QCoreApplication::exit(3); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "nothing holds the quit back";
    EXPECT_EQ(calls, 0);
}
