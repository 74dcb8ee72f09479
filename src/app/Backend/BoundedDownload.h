#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkReply;

// Holds a download to a size while it arrives, for bodies from addresses that another party names
// (an image the backend points at): the body is taken off the reply piece by piece, the reply keeps
// no more than one piece of its own, and once more than the limit has come the transfer is aborted.
// So a server that sends gigabytes, or never stops, costs about the limit and no more.
//
// Watch a reply as soon as it is made; once it has finished, `exceeded()` tells whether it was cut
// and `body()` holds what came. Main thread, or the reply's thread; owned by the reply, gone with it.
class BoundedDownload : public QObject {
    Q_OBJECT
public:
    static BoundedDownload* watch(QNetworkReply* reply, qint64 maxBytes);

    // More than the limit came: the transfer was aborted and the body dropped.
    bool exceeded() const { return exceeded_; }
    // The body so far (all of it once the reply has finished); empty when exceeded.
    const QByteArray& body() const { return body_; }
    // How many bytes were taken off the reply, the dropped ones included.
    qint64 received() const { return received_; }

private:
    BoundedDownload(QNetworkReply* reply, qint64 maxBytes);
    void take();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    QByteArray body_;
    qint64 received_ = 0;
    bool exceeded_ = false;
};
