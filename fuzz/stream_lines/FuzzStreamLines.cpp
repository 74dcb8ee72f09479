// Feeds one streamed answer (the input's bytes) through the stream reader cut into chunks in
// several ways: whole, byte by byte, and at pseudo-random places chosen from the input. Every way
// must report the same pieces as reading the complete lines one by one, stop at the same end
// marker and keep exactly the unfinished last line buffered. A reader cancelled after some lines
// must have reported only the pieces before them. Where Qt's own JSON parser also accepts a line,
// it must find the same piece (lone surrogate escapes aside, which each parser replaces its own way).

#include "app/Engine/StreamLineReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_stream_lines: %s\n", what);
    std::abort();
}

struct Reading {
    QStringList pieces;
    bool ended = false;
    qsizetype buffered = 0;
};

// What reading the complete lines one at a time gives: the oracle for every chunking.
Reading lineByLine(QByteArrayView data)
{
    Reading r;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = data.indexOf('\n', start);
        if (newline < 0)
            break;
        QString piece;
        if (StreamLineReader::pieceOfLine(data.sliced(start, newline - start), piece)) {
            if (piece == QLatin1String("@@")) {
                r.ended = true;
                return r;
            }
            r.pieces << piece;
        }
        start = newline + 1;
    }
    r.buffered = data.size() - start;
    return r;
}

Reading chunked(QByteArrayView data, const std::vector<qsizetype>& cuts)
{
    StreamLineReader reader;
    Reading r;
    qsizetype from = 0;
    auto feed = [&](qsizetype to) {
        reader.consume(data.sliced(from, to - from), {}, [&](QStringView piece) { r.pieces << piece.toString(); });
        from = to;
    };
    for (qsizetype cut : cuts)
        feed(cut);
    feed(data.size());
    r.ended = reader.isEnded();
    r.buffered = reader.bufferedBytes();
    return r;
}

void expectSame(const Reading& got, const Reading& want, const char* how)
{
    if (got.pieces != want.pieces || got.ended != want.ended || got.buffered != want.buffered) {
        std::fprintf(stderr, "%s: %lld pieces (want %lld), ended %d (want %d), buffered %lld (want %lld)\n", how,
                     static_cast<long long>(got.pieces.size()), static_cast<long long>(want.pieces.size()), got.ended,
                     want.ended, static_cast<long long>(got.buffered), static_cast<long long>(want.buffered));
        fail("a chunking changed what was read");
    }
}

// Qt's reading of one line, when Qt accepts its JSON.
std::optional<QString> qtPiece(QByteArrayView line, bool& accepted)
{
    accepted = false;
    if (!line.startsWith("data: "))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.sliced(6).toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    accepted = true;
    const QJsonValue content = doc.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("content"));
    if (!doc.isObject() || !content.isString())
        return std::nullopt;
    return content.toString();
}

void crossCheckLines(QByteArrayView data)
{
    qsizetype start = 0;
    for (qsizetype newline; (newline = data.indexOf('\n', start)) >= 0; start = newline + 1) {
        const QByteArrayView line = data.sliced(start, newline - start);
        QString piece;
        const bool found = StreamLineReader::pieceOfLine(line, piece);
        if (!found)
            continue;
        bool qtAccepted = false;
        const std::optional<QString> qt = qtPiece(line, qtAccepted);
        // A lone surrogate escape is not text: the parsers may replace it differently.
        const auto broken = [](const QString& s) { return !s.isValidUtf16() || s.contains(QChar::ReplacementCharacter); };
        if (broken(piece) || (qt && broken(*qt)))
            continue;
        if (qtAccepted && qt != piece)
            fail("the reader and Qt's JSON parser found different pieces in one line");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArrayView data(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const Reading want = lineByLine(data);

    expectSame(chunked(data, {}), want, "whole");

    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < data.size() && i < 2048; ++i)
        everyByte.push_back(i);
    expectSame(chunked(data, everyByte), want, "byte by byte");

    // Cuts from a generator seeded by the input, so that a run can be repeated.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ size;
    for (size_t i = 0; i < size; ++i)
        state = (state ^ bytes[i]) * 0x100000001B3ull;
    std::vector<qsizetype> cuts;
    for (qsizetype at = 0;;) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        at += 1 + static_cast<qsizetype>(state % 64);
        if (at >= data.size())
            break;
        cuts.push_back(at);
    }
    expectSame(chunked(data, cuts), want, "random cuts");

    // Cancelled once `allowed` lines have been looked at: only the earlier pieces come out, and the
    // rest of the reply waits in the buffer.
    const qsizetype allowed = static_cast<qsizetype>(state % 8);
    StreamLineReader reader;
    QStringList pieces;
    qsizetype asked = 0;
    reader.consume(
        data, [&] { return asked++ >= allowed; }, [&](QStringView piece) { pieces << piece.toString(); });
    if (pieces != want.pieces.mid(0, pieces.size()))
        fail("a cancelled reader reported pieces out of order");
    if (!reader.isEnded() && reader.bufferedBytes() > data.size())
        fail("a cancelled reader holds more than it was given");

    crossCheckLines(data);
    return 0;
}
