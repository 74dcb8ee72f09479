#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <functional>

// Cuts a streamed answer into lines and pulls the text pieces out of them. A line that carries
// text is "data: " followed by a JSON object whose "data" object holds the piece as the string
// "content"; a piece "@@" ends the answer. Every other line is skipped. Bytes after the last line
// feed wait for the next chunk.
//
// Each byte is scanned once and each line is parsed once, so reading a reply costs time linear in
// its size however it is split into chunks.
//
// A line may hold at most `maxLineBytes` bytes: a reply that goes on past that without a line feed
// is not an answer, and holding it would let one reply take the process's memory. Such a line
// fails the reader; it buffers and reports nothing more.
class StreamLineReader {
public:
    using PieceHandler = std::function<void(QStringView piece)>;
    using CancelCheck = std::function<bool()>;

    static constexpr qsizetype maxLineBytes = 1024 * 1024;

    // Appends `chunk` and reports every complete text line's piece, in order. `isCancelled` is
    // asked before each line: once it answers true the line is dropped and the rest waits in the
    // buffer. After the end marker nothing more is buffered or reported. Returns false once a
    // line has grown past `maxLineBytes` (now or before).
    bool consume(QByteArrayView chunk, const CancelCheck& isCancelled, const PieceHandler& onPiece);

    bool isEnded() const { return ended_; }
    // A line grew past `maxLineBytes`.
    bool isOverlong() const { return overlong_; }
    // Received bytes not yet cut into lines.
    qsizetype bufferedBytes() const { return buffer_.size(); }

    // The piece a single line carries, when it carries one (without its line feed).
    static bool pieceOfLine(QByteArrayView line, QString& piece);

private:
    bool fail();

    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes of `buffer_` already known to hold no line feed
    bool ended_ = false;
    bool overlong_ = false;
};
