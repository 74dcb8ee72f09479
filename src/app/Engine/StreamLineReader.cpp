#include "app/Engine/StreamLineReader.h"

#include <QString>
#include <algorithm>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
#include <string>

namespace {

constexpr QByteArrayView dataPrefix("data: ");
const QString endMarker = QStringLiteral("@@");

// Walks one JSON text without building it and keeps what an object's "data" object holds as
// "content", when that is a string. Where a key repeats, its last value counts, as with any JSON
// object read into a map.
class ContentFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ContentFinder> {
public:
    using SizeType = rapidjson::SizeType;

    void reset()
    {
        depth_ = 0;
        rootIsObject_ = inData_ = keyIsData_ = keyIsContent_ = found_ = false;
        content_.clear();
    }
    bool found() const { return rootIsObject_ && found_; }
    const std::string& content() const { return content_; }

    bool Default() { return value(Kind::Other, nullptr, 0); }
    bool String(const char* s, SizeType n, bool) { return value(Kind::String, s, n); }
    bool StartObject()
    {
        if (depth_ >= maxDepth)
            return false;
        if (depth_ == 0)
            rootIsObject_ = true;
        value(Kind::Object, nullptr, 0);
        ++depth_;
        return true;
    }
    bool EndObject(SizeType)
    {
        if (--depth_ == 1)
            inData_ = false;
        return true;
    }
    bool StartArray()
    {
        if (depth_ >= maxDepth)
            return false;
        value(Kind::Other, nullptr, 0);
        ++depth_;
        return true;
    }
    bool EndArray(SizeType)
    {
        --depth_;
        return true;
    }
    bool Key(const char* s, SizeType n, bool)
    {
        const std::string_view key(s, n);
        if (depth_ == 1)
            keyIsData_ = key == "data";
        else if (depth_ == 2 && inData_)
            keyIsContent_ = key == "content";
        return true;
    }

private:
    enum class Kind { String, Object, Other };

    // The parser recurses once per level: a line nested deeper than this is given up before it
    // can exhaust the thread's stack, as Qt's own JSON parser does at the same depth.
    static constexpr int maxDepth = 1024;

    // Every value starts here, before a container it opens is entered.
    bool value(Kind kind, const char* s, SizeType n)
    {
        if (depth_ == 1 && keyIsData_) {
            found_ = false;
            inData_ = kind == Kind::Object;
        } else if (depth_ == 2 && inData_ && keyIsContent_) {
            found_ = kind == Kind::String;
            if (found_)
                content_.assign(s, n);
        }
        return true;
    }

    int depth_ = 0;
    bool rootIsObject_ = false;
    bool inData_ = false;       // directly inside the root's "data" object
    bool keyIsData_ = false;    // the root member being read is "data"
    bool keyIsContent_ = false; // the "data" member being read is "content"
    bool found_ = false;
    std::string content_;
};

} // namespace

bool StreamLineReader::pieceOfLine(QByteArrayView line, QString& piece)
{
    // A NUL byte would end the parser's input early; JSON text never holds one.
    if (!line.startsWith(dataPrefix) || line.contains('\0') || !line.isValidUtf8())
        return false;
    // Only the field name is removed: "data: " inside the answer's own text is part of the answer.
    const QByteArrayView json = line.sliced(dataPrefix.size());

    // One finder, parser and scratch copy per thread: each client parses on its own thread.
    thread_local ContentFinder finder;
    thread_local rapidjson::Reader reader;
    thread_local std::string text;
    finder.reset();
    // Parsed in place, in a copy of the line: strings are then decoded where they stand instead
    // of on the parser's own stack, which the parser would start from a null pointer (undefined
    // behaviour the sanitizers report).
    text.assign(json.data(), static_cast<size_t>(json.size()));
    rapidjson::InsituStringStream stream(text.data());
    if (reader.Parse<rapidjson::kParseInsituFlag>(stream, finder).IsError() || !finder.found())
        return false;
    piece = QString::fromUtf8(finder.content().data(), static_cast<qsizetype>(finder.content().size()));
    return true;
}

bool StreamLineReader::consume(QByteArrayView chunk, const CancelCheck& isCancelled, const PieceHandler& onPiece)
{
    if (overlong_)
        return false;
    if (ended_)
        return true; // the answer is complete: whatever follows is not part of it
    buffer_.append(chunk.data(), chunk.size());

    qsizetype start = 0;
    bool restHasNoLineFeed = false;
    QString piece;
    for (;;) {
        const qsizetype newline = buffer_.indexOf('\n', std::max(start, scanned_));
        if (newline < 0) {
            restHasNoLineFeed = true;
            break;
        }
        const QByteArrayView line(buffer_.constData() + start, newline - start);
        if (line.size() > maxLineBytes)
            return fail();
        start = newline + 1;
        if (isCancelled && isCancelled())
            break;
        if (!pieceOfLine(line, piece))
            continue;
        if (piece == endMarker) {
            ended_ = true;
            buffer_.clear();
            scanned_ = 0;
            return true;
        }
        if (onPiece)
            onPiece(piece);
    }
    if (restHasNoLineFeed && buffer_.size() - start > maxLineBytes)
        return fail();
    buffer_.remove(0, start);
    scanned_ = restHasNoLineFeed ? buffer_.size() : 0;
    return true;
}

bool StreamLineReader::fail()
{
    overlong_ = true;
    buffer_ = QByteArray(); // gives the memory back, not only the length
    scanned_ = 0;
    return false;
}
