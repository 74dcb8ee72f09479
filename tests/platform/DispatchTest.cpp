#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SequentialJobs.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qm;

TEST(ManualExecutor, RunsDelayedWorkInTimeOrderOnlyWhenVirtualTimePasses)
{
    ManualExecutor ex;
    std::vector<int> order;
    ex.after(2.0, [&] { order.push_back(2); });
    ex.after(0.25, [&] { order.push_back(1); });
    auto cancelled = ex.after(1.0, [&] { order.push_back(99); });
    ex.async([&] { order.push_back(0); });
    cancelled->cancel();

    ex.runPending();
    EXPECT_EQ(order, (std::vector<int>{0}));
    ex.advance(0.25);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    ex.advance(480);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(ex.now(), 480.25);
}

TEST(ManualExecutor, WorkQueuedByWorkRunsAtItsOwnVirtualTime)
{
    ManualExecutor ex;
    std::vector<double> seen;
    ex.after(1, [&] {
        seen.push_back(ex.now());
        ex.after(1, [&] { seen.push_back(ex.now()); });
    });
    ex.advance(5);
    EXPECT_EQ(seen, (std::vector<double>{1, 2}));
}

TEST(SerialQueue, RunsInOrderOnItsOwnThreadAndSyncWaits)
{
    SerialQueue q("test.serial");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        q.async([&, i] { order.push_back(i); });
    bool onQueue = false;
    q.sync([&] { onQueue = q.isCurrent(); });
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    // A sync from the queue itself must not deadlock.
    int nested = 0;
    q.sync([&] { q.sync([&] { nested = 1; }); });
    EXPECT_EQ(nested, 1);
}

TEST(SerialQueue, CancelledDelayedWorkNeverRuns)
{
    SerialQueue q("test.delay");
    std::atomic<int> ran{0};
    auto item = q.after(0.05, [&] { ran = 1; });
    item->cancel();
    q.after(0.1, [&] { ran += 10; });
    DispatchGroup g;
    g.enter();
    q.after(0.12, [&] { g.leave(); });
    ASSERT_TRUE(g.wait(std::chrono::seconds(5)));
    EXPECT_EQ(ran.load(), 10);
}

// Workers start only as work needs them; work that blocks must still get a worker of its own
// for as many items as the queue has workers, whether they come together, one by one, or while a
// delayed item is waiting.
TEST(ThreadQueue, RunsAsManyBlockingItemsAtOnceAsItHasWorkers)
{
    enum class Arrival { Together, OneByOne, BehindDelayedWork };
    for (const Arrival arrival : {Arrival::Together, Arrival::OneByOne, Arrival::BehindDelayedWork}) {
        SCOPED_TRACE(static_cast<int>(arrival));
        constexpr int kWorkers = 4;
        ThreadQueue q("test.pool", kWorkers);
        if (arrival == Arrival::BehindDelayedWork)
            q.after(60, [] {});
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        std::atomic<int> sawAll{0};
        DispatchGroup done;
        for (int i = 0; i < kWorkers; ++i) {
            done.enter();
            q.async([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == kWorkers; }))
                    ++sawAll;
                done.leave();
            });
            if (arrival == Arrival::OneByOne) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == i + 1; });
            }
        }
        ASSERT_TRUE(done.wait(std::chrono::seconds(20)));
        EXPECT_EQ(sawAll.load(), kWorkers);
    }
}

// Work that is due when the queue goes still runs, and still knows it is on the queue (a sync
// from the queue runs at once instead of waiting for itself).
TEST(ThreadQueue, DestructionRunsWhatIsDueOnTheQueuesOwnWorkers)
{
    std::atomic<int> ran{0};
    std::atomic<int> onQueue{0};
    {
        ThreadQueue q("test.end", 2);
        q.async([&] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        for (int i = 0; i < 10; ++i)
            q.async([&] {
                ++ran;
                if (q.isCurrent())
                    ++onQueue;
            });
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_EQ(onQueue.load(), 10);
}

TEST(DispatchGroup, NotifiesOnceEverythingLeft)
{
    ManualExecutor ex;
    DispatchGroup g;
    int notified = 0;
    g.enter();
    g.enter();
    g.notify(ex, [&] { ++notified; });
    g.leave();
    ex.runPending();
    EXPECT_EQ(notified, 0);
    g.leave();
    ex.runPending();
    EXPECT_EQ(notified, 1);
}

TEST(MainQueue, AfterFromAnotherThreadRunsOnTheMainThreadAndCancels)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    std::atomic<bool> onMain{false};
    std::atomic<bool> cancelledRan{false};
    std::thread t([&] {
        auto c = MainQueue::shared().after(0.01, [&] { cancelledRan = true; });
        c->cancel();
        MainQueue::shared().after(0.02, [&] {
            onMain = MainQueue::isMainThread();
            QCoreApplication::quit();
        });
    });
    t.join();
    QElapsedTimer guard;
    guard.start();
    MainQueue::shared().after(10, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(cancelledRan);
}

// The keyring's jobs go through this: a removal started after a write must not start before the
// write has been answered, or the service may carry it out first.
TEST(SequentialJobs, EachJobStartsOnlyOnceTheOneBeforeItHasFinished)
{
    SequentialJobs jobs;
    std::vector<int> started;
    std::vector<std::function<void()>> finish(5);
    const auto job = [&](int n) {
        return [&, n](std::function<void()> finished) {
            started.push_back(n);
            finish[std::size_t(n)] = std::move(finished);
        };
    };
    jobs.add(job(0));
    jobs.add(job(1));
    jobs.add(job(2));
    EXPECT_EQ(started, (std::vector<int>{0})) << "the first runs alone";
    EXPECT_TRUE(jobs.running());
    EXPECT_EQ(jobs.waiting(), 2);

    finish[0]();
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    jobs.add(job(3)); // behind those already waiting
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    finish[1]();
    finish[2]();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
    finish[3]();
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(jobs.waiting(), 0);

    // With nothing running, a new job starts at once.
    jobs.add(job(4));
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    finish[4]();
    EXPECT_FALSE(jobs.running());
}

// A job may be answered before its start returns (a service that is not there fails at once), and
// a job may add another from its own answer: the order holds, and none is left waiting.
TEST(SequentialJobs, JobsAnsweredAtOnceOrAddedFromAnAnswerKeepTheOrder)
{
    SequentialJobs jobs;
    std::vector<std::string> events;
    std::function<void()> heldSecond;
    jobs.add([&](std::function<void()> finished) {
        events.push_back("start first");
        finished(); // answered at once
        events.push_back("first returns");
    });
    EXPECT_FALSE(jobs.running());
    jobs.add([&](std::function<void()> finished) {
        events.push_back("start second");
        heldSecond = std::move(finished);
    });
    jobs.add([&](std::function<void()> finished) {
        events.push_back("start third");
        // Added while this one is running: it waits for it.
        jobs.add([&](std::function<void()> done) {
            events.push_back("start fourth");
            done();
        });
        events.push_back("third added fourth");
        finished();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"start first", "first returns", "start second"}));
    heldSecond();
    EXPECT_EQ(events, (std::vector<std::string>{"start first", "first returns", "start second", "start third",
                                                "third added fourth", "start fourth"}));
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(jobs.waiting(), 0);
}

TEST(SequentialJobs, ClearDropsTheWaitingJobsAndTheNextAddedStartsAtOnce)
{
    SequentialJobs jobs;
    std::vector<int> started;
    const auto job = [&](int n) { return [&, n](std::function<void()>) { started.push_back(n); }; };
    jobs.add(job(0)); // never finishes: its thread stopped
    jobs.add(job(1));
    jobs.clear();
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(jobs.waiting(), 0);
    jobs.add(job(2));
    EXPECT_EQ(started, (std::vector<int>{0, 2}));
}
