/*
 * Checks that secrets give way to the mask in JSON and in hints, and that of two nested log
 * captures only the inner one receives a line.
 */
#include "platform/log/LogCapture.h"
#include "platform/log/Masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace qm;

TEST(Masking, HidesNamedMembersAtAnyDepth)
{
    const auto in = QJsonDocument::fromJson(
        R"({"code":0,"data":{"token":"secret-1","user":{"token":"secret-2","name":"n"}},"list":[{"token":"secret-3"}]})");
    const auto out = Masking::maskMembers(in.object(), {"token"});
    const QString text = QString::fromUtf8(QJsonDocument(out.toObject()).toJson());
    // All three token values hold this word, so one check covers both objects and the array.
    EXPECT_FALSE(text.contains("secret"));
    EXPECT_TRUE(text.contains("\"name\": \"n\""));
    EXPECT_EQ(out.toObject()["data"].toObject()["token"].toString(), Masking::mask());
}

TEST(Masking, HintNeverShowsAShortSecretOrTheTail)
{
    // A four-character prefix would give away all of this one.
    EXPECT_EQ(Masking::hint("1234"), Masking::mask());
    const QString h = Masking::hint("abcdefghijklmnopqrstuvwxyz");
    EXPECT_TRUE(h.startsWith("abcd"));
    EXPECT_FALSE(h.contains("xyz"));
}

TEST(LogCapture, CollectsLinesAndRestoresThePreviousSink)
{
    LogCapture outer;
    {
        LogCapture inner;
        Log::line("inside");
        EXPECT_TRUE(inner.contains("inside"));
    }
    // Reaches the outer capture only if the inner one's destructor put it back.
    Log::line("outside");
    EXPECT_TRUE(outer.contains("outside"));
    EXPECT_FALSE(outer.contains("inside"));
}
