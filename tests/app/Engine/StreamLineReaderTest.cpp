/*
 * Checks that a reply made of `data: ` lines gives the text at `data.content` of each complete
 * line, however the bytes are cut into chunks. `textLine` builds well-formed lines, and `feed`
 * hands chunks to a reader and keeps the pieces apart by chunk, so the table also fixes when a
 * piece appears. Further tests cover cancelling, the limit on line length and random cuts. A
 * reader carries its unfinished line and its ended or failed state from one chunk to the next, so
 * each case starts with a new one.
 */
#include "app/Engine/StreamLineReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray textLine(const QString& piece)
{
    const QJsonObject line{{"code", 0}, {"data", QJsonObject{{"content", piece}, {"id", "x1"}}}};
    // Compact JSON stays on one line, as line breaks within the text are escaped. The only real
    // line feed is the one added here.
    return "data: " + QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

// Feeds the chunks one by one and records the pieces each chunk reported.
std::vector<QStringList> feed(StreamLineReader& reader, const QList<QByteArray>& chunks,
                              const std::function<bool()>& cancelled = {})
{
    std::vector<QStringList> reported;
    for (const auto& chunk : chunks) {
        QStringList pieces;
        // The piece is a view that does not own its text, so it is copied before the callback
        // returns.
        reader.consume(chunk, cancelled, [&](QStringView piece) { pieces << piece.toString(); });
        reported.push_back(pieces);
    }
    return reported;
}

struct ReadCase {
    const char* name;
    QList<QByteArray> chunks;
    // One list for each chunk, empty where the chunk completes no line.
    std::vector<QStringList> perChunk;
};
// GoogleTest prints the parameter of a failing case with this: the name instead of the raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class StreamLineReaderCases : public testing::TestWithParam<ReadCase> {};

TEST_P(StreamLineReaderCases, ReportsThePiecesOfCompleteLines)
{
    StreamLineReader reader;
    EXPECT_EQ(feed(reader, GetParam().chunks), GetParam().perChunk);
}

const QByteArray lineP = textLine("P");
const QByteArray lineQ = textLine("Q");
// The end marker is an ordinary line whose content is "@@". It ends the stream and is not reported
// as a piece.
const QByteArray lineEnd = textLine("@@");

// Cutting a line after 20 bytes must give an empty list and then "P", and a line without its line
// feed gives nothing yet. The line with a zero byte is built with its length, 33, because a plain
// literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(Table, StreamLineReaderCases,
    testing::Values(
        ReadCase{"LineSplitInsideTheJson", {lineP.left(20), lineP.mid(20)}, {{}, {"P"}}},
        ReadCase{"TwoLinesInOneChunk", {lineP + lineQ}, {{"P", "Q"}}},
        ReadCase{"LineFeedAloneInTheNextChunk", {lineP.chopped(1), "\n"}, {{}, {"P"}}},
        ReadCase{"LastLineWithoutLineFeed", {lineP + lineQ.chopped(1)}, {{"P"}}},
        ReadCase{"TextContainingTheFieldNameIsKept", {textLine("see data: here")}, {{"see data: here"}}},
        ReadCase{"EndMarkerStopsAndNothingFollows", {lineP + lineEnd + lineQ, lineQ}, {{"P"}, {}}},
        ReadCase{"EndMarkerSplitAcrossChunks", {lineEnd.left(9), lineEnd.mid(9) + lineQ}, {{}, {}}},
        ReadCase{"SkippedLinesDoNotStopTheStream",
                 {"data:{\"data\":{\"content\":\"no space\"}}\n"
                  "event: message\n"
                  "\n"
                  "data: not json\n"
                  "data: [1,2]\n"
                  "data: {\"data\":\"flat\"}\n"
                  "data: {\"data\":{\"content\":42}}\n"
                  "data: {\"data\":{\"text\":\"other\"}}\n"
                  "Data: {\"data\":{\"content\":\"case\"}}\n"
                  "data: {\"data\":{\"content\":\"\xff\xfe\"}}\n" +
                  lineQ},
                 {{"Q"}}},
        ReadCase{"EmptyPieceIsStillAPiece", {textLine("")}, {{""}}},
        ReadCase{"EscapesAndSpacesAreJson",
                 {"data:  { \"data\" : { \"c\\u006fntent\" : \"a\\n\\\"b\\\" \\u4f60 \\ud83d\\ude00\" } } \r\n"},
                 {{"a\n\"b\" 你 😀"}}},
        ReadCase{"LastOfARepeatedKeyCounts",
                 {"data: {\"data\":{\"content\":\"a\",\"content\":\"b\"}}\n"
                  "data: {\"data\":{\"content\":\"c\"},\"data\":5}\n"
                  "data: {\"data\":5,\"data\":{\"content\":\"d\"}}\n"},
                 {{"b", "d"}}},
        ReadCase{"OnlyTheDataObjectsOwnContent",
                 {"data: {\"content\":\"top\",\"data\":{\"x\":{\"content\":\"deep\"},\"list\":[\"content\"]}}\n"
                  "data: {\"x\":{\"data\":{\"content\":\"nested\"}}}\n"},
                 {{}}},
        ReadCase{"NotExactlyOneJsonObject",
                 {"data: {\"data\":{\"content\":\"a\"}} trailing\n"
                  "data: {\"data\":{\"content\":\"a\"}}{}\n"
                  "data: {\"data\":{\"content\":\"a\",}}\n"
                  "data: {\"data\":{\"content\":\"a\"}\n"
                  + QByteArray("data: {\"data\":{\"content\":\"a\"}}\0x\n", 33)},
                 {{}}},
        // A line nested deeper than any stack could recurse is skipped like any other bad line.
        ReadCase{"DeeplyNestedLineIsSkipped", {"data: " + QByteArray(1000000, '[') + "\n" + lineQ}, {{"Q"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamLineReader, CancelledBetweenChunksReportsNothingMore)
{
    StreamLineReader reader;
    bool cancelled = false;
    auto check = [&] { return cancelled; };
    EXPECT_EQ(feed(reader, {lineP}, check), (std::vector<QStringList>{{"P"}}));
    cancelled = true;
    // The first chunk holds two complete lines, so nothing but the cancellation can keep them from
    // being reported.
    EXPECT_EQ(feed(reader, {lineQ + lineP, lineQ}, check), (std::vector<QStringList>{{}, {}}));
    EXPECT_FALSE(reader.isEnded());
}

// A line may hold up to the cap; one byte more fails the reader, whether the line arrives whole or
// keeps growing without a line feed, and nothing is buffered or reported after that.
TEST(StreamLineReader, ALineLongerThanTheCapFailsTheReader)
{
    const QByteArray line = textLine("P").chopped(1);
    // Pads with spaces, which JSON allows after the object, so the line stays valid at any length
    // and only its size decides.
    const auto padded = [&](qsizetype bytes) { return line + QByteArray(bytes - line.size(), ' '); };
    // In the last case two halves fill the cap and a single byte then exceeds it, without a line
    // feed having arrived.
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        bool ok;
        QStringList pieces;
    } cases[] = {
        {"exactly the cap", {padded(StreamLineReader::maxLineBytes) + "\n"}, true, {"P"}},
        {"one byte more, whole", {lineQ + padded(StreamLineReader::maxLineBytes + 1) + "\n" + lineP}, false, {"Q"}},
        {"growing without a line feed",
         {lineQ, QByteArray(StreamLineReader::maxLineBytes / 2, 'x'), QByteArray(StreamLineReader::maxLineBytes / 2, 'x'),
          "x", "\n" + lineP},
         false, {"Q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLineReader reader;
        QStringList pieces;
        bool ok = true;
        // `consume` stands to the left of `&&`, so a reader that has failed still gets the later
        // chunks. The other way round, they would never be tried.
        for (const QByteArray& chunk : c.chunks)
            ok = reader.consume(chunk, {}, [&](QStringView p) { pieces << p.toString(); }) && ok;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reader.isOverlong(), !c.ok);
        EXPECT_EQ(pieces, c.pieces);
        if (!c.ok)
            EXPECT_EQ(reader.bufferedBytes(), 0);
    }
}

// However a reply is cut into chunks (inside lines, inside multi-byte characters, one byte at a
// time), the reader reports the same pieces as when it gets the reply whole.
TEST(StreamLineReader, AnySplitGivesTheSamePieces)
{
    QStringList expected;
    QByteArray reply;
    for (int i = 0; i < 300; ++i) {
        // `arg` fills in both markers, and the text repeats one to five times: piece 0 once, piece
        // 4 five times. Each contains "data: ", which must not be taken for the start of a line.
        const QString piece = QStringLiteral("第%1段 answer data: %1 ").arg(i).repeated(1 + i % 5);
        expected << piece;
        reply += textLine(piece);
        if (i % 7 == 0)
            reply += "\n";
    }
    // The line after the end marker must not show up in any of the runs.
    reply += lineEnd + lineQ;

    // The fixed seed gives the same cuts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int maxChunk : {1, 3, 64, 1000, 100000}) {
        StreamLineReader reader;
        QStringList got;
        for (qsizetype at = 0; at < reply.size();) {
            // Takes between 1 and `maxChunk` bytes but no more than are left. It is never 0, so
            // the loop always moves on; with a maximum of 1 the reply arrives byte by byte.
            const qsizetype n = std::min<qsizetype>(reply.size() - at, 1 + rng() % maxChunk);
            reader.consume(QByteArrayView(reply).sliced(at, n), {}, [&](QStringView p) { got << p.toString(); });
            at += n;
        }
        EXPECT_EQ(got, expected) << "chunks up to " << maxChunk << " bytes";
        EXPECT_TRUE(reader.isEnded());
        EXPECT_EQ(reader.bufferedBytes(), 0);
    }
}

} // namespace
