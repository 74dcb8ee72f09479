#include "app/Backend/BoundedDownload.h"

#include <QNetworkReply>

#include <algorithm>

namespace {
// What the reply may hold before it is read: the transfer waits for the reader beyond that.
constexpr qint64 kPieceBytes = 64 * 1024;
} // namespace

BoundedDownload* BoundedDownload::watch(QNetworkReply* reply, qint64 maxBytes)
{
    return new BoundedDownload(reply, maxBytes);
}

BoundedDownload::BoundedDownload(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply), reply_(reply), maxBytes_(maxBytes)
{
    reply->setReadBufferSize(std::min(kPieceBytes, maxBytes + 1));
    connect(reply, &QIODevice::readyRead, this, &BoundedDownload::take);
    // The last piece may come with the end alone; this runs before the owner's own handler,
    // which is connected after the reply was watched.
    connect(reply, &QNetworkReply::finished, this, &BoundedDownload::take);
}

void BoundedDownload::take()
{
    if (exceeded_)
        return;
    const QByteArray piece = reply_->readAll();
    received_ += piece.size();
    if (received_ <= maxBytes_) {
        body_ += piece;
        return;
    }
    exceeded_ = true;
    body_ = QByteArray();
    if (!reply_->isFinished())
        reply_->abort();
}
