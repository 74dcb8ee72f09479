#include "app/Engine/StreamLineReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>

namespace {
constexpr QByteArrayView dataPrefix("data: ");
const QString endMarker = QStringLiteral("@@");
} // namespace

bool StreamLineReader::pieceOfLine(QByteArrayView line, QString& piece)
{
    if (!line.startsWith(dataPrefix) || !line.isValidUtf8())
        return false;
    // Only the field name is removed: "data: " inside the answer's own text is part of the answer.
    const QByteArrayView json = line.sliced(dataPrefix.size());
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    if (!data.isObject())
        return false;
    const QJsonValue content = data.toObject().value(QLatin1String("content"));
    if (!content.isString())
        return false;
    piece = content.toString();
    return true;
}

void StreamLineReader::consume(QByteArrayView chunk, const CancelCheck& isCancelled, const PieceHandler& onPiece)
{
    if (ended_)
        return; // the answer is complete: whatever follows is not part of it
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
        start = newline + 1;
        if (isCancelled && isCancelled())
            break;
        if (!pieceOfLine(line, piece))
            continue;
        if (piece == endMarker) {
            ended_ = true;
            buffer_.clear();
            scanned_ = 0;
            return;
        }
        if (onPiece)
            onPiece(piece);
    }
    buffer_.remove(0, start);
    scanned_ = restHasNoLineFeed ? buffer_.size() : 0;
}
