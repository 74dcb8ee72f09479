/*
 * Registers observers under a name with a QObject as receiver, posts to that name and checks who
 * was called. Delivery is synchronous, so the tests check results straight after post and need no
 * event loop. Several tests change the set of observers while a post is under way, which the
 * center has to survive.
 */
#include "platform/ui/NotificationCenter.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>

using qm::NotificationCenter;

TEST(NotificationCenter, CallsEveryObserverOfTheNameInOrderWithTheUserInfo)
{
    NotificationCenter center;
    QObject first, second, other;
    QStringList seen;
    center.observe("AiSettingNotification", &first, [&](const QVariantMap& info) {
        seen << "first:" + info.value("message").toString();
    });
    center.observe("AiSettingNotification", &second, [&](const QVariantMap&) { seen << "second"; });
    center.observe("InterviewTypeNotification", &other, [&](const QVariantMap&) { seen << "other"; });

    center.post("AiSettingNotification", {{"message", QStringLiteral("打开设置")}});

    EXPECT_EQ(seen, (QStringList{QStringLiteral("first:打开设置"), "second"}));
}

TEST(NotificationCenter, AnObserverEndsWithItsReceiver)
{
    NotificationCenter center;
    int calls = 0;
    auto receiver = std::make_unique<QObject>();
    center.observe("n", receiver.get(), [&](const QVariantMap&) { ++calls; });
    EXPECT_EQ(center.observerCount("n"), 1);

    // Destroying the receiver is the only step taken here: the registration has to go with it,
    // without a call to removeObserver.
    receiver.reset();
    center.post("n");

    EXPECT_EQ(calls, 0);
    EXPECT_EQ(center.observerCount("n"), 0);
}

TEST(NotificationCenter, AReceiverDestroyedByAnEarlierObserverIsNotCalled)
{
    NotificationCenter center;
    QObject closer;
    auto* closed = new QObject();
    int closedCalls = 0;
    // This observer was registered first, so it deletes the second receiver while the post is
    // still running. A receiver must therefore be checked just before its own call, not only when
    // the post begins.
    center.observe("n", &closer, [&](const QVariantMap&) { delete closed; });
    center.observe("n", closed, [&](const QVariantMap&) { ++closedCalls; });

    center.post("n");

    EXPECT_EQ(closedCalls, 0);
}

TEST(NotificationCenter, RemovingObserversByNameOrAll)
{
    NotificationCenter center;
    QObject receiver;
    int a = 0, b = 0;
    center.observe("a", &receiver, [&](const QVariantMap&) { ++a; });
    center.observe("b", &receiver, [&](const QVariantMap&) { ++b; });

    center.removeObserver(&receiver, "a");
    center.post("a");
    center.post("b");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    // Without a name every registration of the receiver goes, so b stays at 1.
    center.removeObserver(&receiver);
    center.post("b");
    EXPECT_EQ(b, 1);
}

TEST(NotificationCenter, AnObserverAddedDuringAPostHearsOnlyLaterPosts)
{
    NotificationCenter center;
    QObject first, late;
    int lateCalls = 0;
    center.observe("n", &first, [&](const QVariantMap&) {
        // Each post registers late once more. The first adds one observer and calls none of them;
        // the second calls that one and adds another, so the count is 1 and not 2.
        center.observe("n", &late, [&](const QVariantMap&) { ++lateCalls; });
    });

    center.post("n");
    EXPECT_EQ(lateCalls, 0);
    center.post("n");
    EXPECT_EQ(lateCalls, 1);
}
