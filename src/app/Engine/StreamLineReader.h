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
class StreamLineReader {
public:
    using PieceHandler = std::function<void(QStringView piece)>;
    using CancelCheck = std::function<bool()>;

    // Appends `chunk` and reports every complete text line's piece, in order. `isCancelled` is
    // asked before each line: once it answers true the line is dropped and the rest waits in the
    // buffer. After the end marker nothing more is buffered or reported.
    void consume(QByteArrayView chunk, const CancelCheck& isCancelled, const PieceHandler& onPiece);

    bool isEnded() const { return ended_; }
    // Received bytes not yet cut into lines.
    qsizetype bufferedBytes() const { return buffer_.size(); }

    // The piece a single line carries, when it carries one (without its line feed).
    static bool pieceOfLine(QByteArrayView line, QString& piece);

private:
    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes of `buffer_` already known to hold no line feed
    bool ended_ = false;
};
