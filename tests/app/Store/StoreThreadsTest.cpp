// ctest-labels: nonui tsan
#include "StoreFixture.h"

#include <thread>
#include <vector>

// Operations from several threads at once run one at a time on the store's queue: every write
// lands, and reads taken in between see whole rows.
TEST_F(StoreFixture, OperationsFromManyThreadsAreSerialised)
{
    auto& store = open();
    ASSERT_TRUE(store.insertHistory(interview(1, "shared")));

    constexpr int threads = 4;
    constexpr int perThread = 40;
    // The lines are made up front: each worker only talks to the store.
    std::vector<std::vector<TranslationDetailRecord>> lines(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            lines[t].push_back(line(1, t * 1000.0 + i, t));

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, &lines, t] {
            for (int i = 0; i < perThread; ++i) {
                store.insertTranslation(lines[t][i]);
                if (i % 10 == 0) {
                    EXPECT_EQ(store.fetchAllHistory().size(), 1);
                    store.updateAIResultText(1, t, QStringLiteral("answer %1").arg(t));
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(store.fetchTranslations(1).size(), threads * perThread);
    EXPECT_FALSE(log_.contains("失败")) << log_.joined().toStdString();
}
