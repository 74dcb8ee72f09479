#include "platform/speech/SpeechServiceConnection.h"

#include "platform/dispatch/Executor.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

namespace qm {

namespace {

SPXCancellationErrorCode codeForHttpStatus(int status)
{
    switch (status) {
    case 400:
        return SPXCancellationErrorCode::BadRequest;
    case 401:
        return SPXCancellationErrorCode::AuthenticationFailure;
    case 403:
        return SPXCancellationErrorCode::Forbidden;
    case 429:
        return SPXCancellationErrorCode::TooManyRequests;
    default:
        return status >= 500 ? SPXCancellationErrorCode::ServiceUnavailable
                             : SPXCancellationErrorCode::ConnectionFailure;
    }
}

// Qt reports a refused upgrade only in its error text: "... Unhandled http status code: 401
// (Unauthorized).", except for a 400, which it calls an "Unknown error condition".
int refusedUpgradeStatus(const QString& errorText)
{
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d{3})"));
    if (const auto match = pattern.match(errorText); match.hasMatch())
        return match.captured(1).toInt();
    if (errorText.contains(QLatin1String("processHandshake: Unknown error condition")))
        return 400;
    return 0;
}

bool isCleanClose(int code)
{
    return code == QWebSocketProtocol::CloseCodeNormal || code == QWebSocketProtocol::CloseCodeGoingAway;
}

// Refusals that another try would only repeat: the token (401, 403) or the request itself (other
// 4xx). The service's own troubles (5xx) pass.
bool isFinalRefusal(int status)
{
    return status >= 400 && status < 500;
}

} // namespace

SpeechServiceConnection::SpeechServiceConnection(SpeechWorkerThread& worker, QUrl url,
                                                 std::shared_ptr<SPXPushAudioInputStream> stream,
                                                 SpeechConnectionLimits limits, Callbacks callbacks)
    : worker_(worker)
    , url_(std::move(url)), stream_(std::move(stream)), format_(stream_->format()), limits_(std::move(limits))
    , callbacks_(std::move(callbacks))
{
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    stallTimer_->setInterval(limits_.stallTimeout);
    connect(stallTimer_, &QTimer::timeout, this, &SpeechServiceConnection::onStalled);
    reconnectTimer_ = new QTimer(this);
    reconnectTimer_->setSingleShot(true);
    connect(reconnectTimer_, &QTimer::timeout, this, &SpeechServiceConnection::onPauseOver);
}

SpeechServiceConnection::~SpeechServiceConnection()
{
    *alive_ = false;
    // Nothing of the clock's may reach for the connection's thread any more.
    if (stallItem_)
        stallItem_->cancel();
    if (pauseItem_)
        pauseItem_->cancel();
    stream_->setReaderWakeup({});
}

void SpeechServiceConnection::start()
{
    // A wake-up may still be queued when the connection is deleted; it then finds `alive_` false.
    stream_->setReaderWakeup([this, alive = alive_] {
        worker_.post([this, alive] {
            if (*alive)
                drainStream();
        });
    });
    connectSocket();
}

void SpeechServiceConnection::connectSocket()
{
    dropSocket();
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(SpeechProtocol::maxServiceMessageSize);
    socket_->setMaxAllowedIncomingFrameSize(SpeechProtocol::maxServiceMessageSize);
    connect(socket_, &QWebSocket::connected, this, &SpeechServiceConnection::onConnected);
    connect(socket_, &QWebSocket::textMessageReceived, this, &SpeechServiceConnection::onTextMessage);
    connect(socket_, &QWebSocket::disconnected, this, &SpeechServiceConnection::onDisconnected);
    // Raised when the service's close frame arrives (we close only after disconnecting from it),
    // but also by the socket itself after the connection was lost or reset: only before any loss
    // is it the service's close.
    connect(socket_, &QWebSocket::aboutToClose, this, [this] {
        if (lostConnectionText_.isEmpty())
            closeFrameSeen_ = true;
    });
    connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &SpeechServiceConnection::onSocketError);

    state_ = State::Connecting;
    sawSocketError_ = false;
    closeFrameSeen_ = false;
    lostConnectionText_.clear();
    confirmedAudio_ = false;
    firstRequestId_.clear();
    connectionId_ = SpeechProtocol::newId();
    connectionClock_.start();
    connectionOpenedMs_ = -1;

    QNetworkRequest request(url_);
    request.setRawHeader("Authorization", "Bearer " + callbacks_.token().toUtf8());
    request.setRawHeader("X-ConnectionId", connectionId_.toLatin1());
    socket_->open(request);
    startStallWatch(); // a connect that hangs is a failed one
}

void SpeechServiceConnection::dropSocket()
{
    if (!socket_)
        return;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
}

void SpeechServiceConnection::onConnected()
{
    if (state_ != State::Connecting)
        return;
    state_ = State::Open;
    stopStallWatch();
    connectionOpenedMs_ = connectionClock_.elapsed();
    // The configuration belongs to the connection's first turn and carries its request id.
    firstRequestId_ = SpeechProtocol::newId();
    socket_->sendTextMessage(
        SpeechProtocol::textMessage(QStringLiteral("speech.config"), firstRequestId_, SpeechProtocol::speechConfigBody()));
    drainStream();
}

void SpeechServiceConnection::drainStream()
{
    SPXPushAudioInputStream::Chunk chunk = stream_->take();
    if (state_ == State::Finished)
        return; // a cancelled session discards audio rather than piling it up
    unacked_.append(chunk.data);
    if (chunk.ended)
        streamEnded_ = true;
    if (state_ != State::Open)
        keepNewestAudio();
    if (state_ == State::Idle)
        resume();
    else
        sendAudio();
}

void SpeechServiceConnection::keepNewestAudio()
{
    // Between connections nothing of `unacked_` has been sent on the next one yet.
    const qint64 keep = qint64(maxResendSeconds) * format_.bytesPerSecond();
    if (sentTo_ != 0 || unacked_.size() <= keep)
        return;
    qint64 drop = unacked_.size() - keep;
    drop += (format_.blockAlign() - drop % format_.blockAlign()) % format_.blockAlign();
    unacked_.remove(0, drop);
}

void SpeechServiceConnection::resume()
{
    if (stopping_)
        finish();
    else if (!unacked_.isEmpty())
        connectSocket(); // the audio waits in `unacked_` until the connection is open
    else if (streamEnded_)
        finish();
}

void SpeechServiceConnection::sendAudio()
{
    if (state_ != State::Open)
        return;
    while (sentTo_ - ackedTo_ < unacked_.size()) {
        const bool first = requestId_.isEmpty();
        if (first) {
            requestId_ = firstRequestId_.isEmpty() ? SpeechProtocol::newId() : firstRequestId_;
            firstRequestId_.clear();
            endOfAudioSent_ = false;
            received_.clear();
        }
        const qsizetype from = sentTo_ - ackedTo_;
        const qsizetype room = SpeechProtocol::maxAudioPayload - (first ? SpeechProtocol::wavHeaderSize : 0);
        const qsizetype n = std::min(room, unacked_.size() - from);
        QByteArray payload;
        if (first)
            payload = SpeechProtocol::wavHeader(format_);
        payload.append(unacked_.constData() + from, n);
        socket_->sendBinaryMessage(SpeechProtocol::audioMessage(requestId_, payload));
        sentTo_ += n;
        if (!stallWatchActive_)
            startStallWatch(); // the service answers audio within seconds
        if (callbacks_.audioSent)
            callbacks_.audioSent(n);
    }
    // A service that confirms nothing would otherwise have the whole turn again after every
    // reconnection, and the buffer would grow for as long as the session runs.
    const qint64 keep = qint64(maxResendSeconds) * format_.bytesPerSecond();
    if (sentTo_ - ackedTo_ > keep) {
        const qint64 from = sentTo_ - keep;
        forget(from - from % format_.blockAlign());
    }
    if (!streamEnded_)
        return;
    if (requestId_.isEmpty()) {
        finish(); // the audio has ended and every turn is over
    } else if (!endOfAudioSent_) {
        socket_->sendBinaryMessage(SpeechProtocol::audioMessage(requestId_, {}));
        endOfAudioSent_ = true;
        if (!stallWatchActive_)
            startStallWatch();
    }
}

void SpeechServiceConnection::acknowledge(qint64 turnTicks)
{
    if (forget(std::min(SpeechProtocol::bytesForTicks(turnTicks, format_), sentTo_)))
        confirmed();
}

bool SpeechServiceConnection::forget(qint64 upTo)
{
    if (upTo <= ackedTo_)
        return false;
    unacked_.remove(0, upTo - ackedTo_);
    ackedTo_ = upTo;
    return true;
}

void SpeechServiceConnection::confirmed()
{
    confirmedAudio_ = true;
    fruitlessConnections_ = 0;
    failedReconnections_ = -1; // the service works again: a later failure has the whole budget
}

void SpeechServiceConnection::onTextMessage(const QString& text)
{
    if (state_ != State::Open)
        return;
    // The service is there: the wait for its next word starts again (see the end).
    stopStallWatch();
    const SpeechProtocol::ServiceMessage message = SpeechProtocol::parseServiceMessage(text);
    if (!message.valid)
        return;
    received_.append({message.pathAsSent, SpeechProtocol::timestamp()});

    const QJsonObject& body = message.body;
    if (message.path == QLatin1String("speech.phrase") || message.path == QLatin1String("translation.phrase")) {
        if (body.value(QStringLiteral("RecognitionStatus")).toString() == QLatin1String("Error")) {
            cancel(SPXCancellationErrorCode::ServiceError, QStringLiteral("the service reported a recognition error"));
            return;
        }
        acknowledge(SpeechProtocol::ticks(body.value(QStringLiteral("Offset")))
                    + SpeechProtocol::ticks(body.value(QStringLiteral("Duration"))));
    } else if (message.path == QLatin1String("speech.enddetected")) {
        acknowledge(SpeechProtocol::ticks(body.value(QStringLiteral("Offset"))));
    }

    // A copy: a handler may release the recogniser, which clears the callbacks.
    if (const auto handler = callbacks_.message)
        handler(message);
    if (state_ == State::Open && message.path == QLatin1String("turn.end"))
        turnEnded();
    // Audio it has not confirmed yet still awaits its answer.
    const bool awaitingAnswer = sentTo_ > ackedTo_ || (endOfAudioSent_ && !requestId_.isEmpty());
    if (state_ == State::Open && awaitingAnswer && !stallWatchActive_)
        startStallWatch();
}

void SpeechServiceConnection::turnEnded()
{
    if (requestId_.isEmpty())
        return;
    sendTelemetry();
    if (endOfAudioSent_) {
        // The service had the whole turn, end of audio included.
        forget(sentTo_);
        confirmed();
    }
    // Whatever the service did not confirm opens the next turn.
    requestId_.clear();
    ackedTo_ = 0;
    sentTo_ = 0;
    sendAudio();
}

void SpeechServiceConnection::sendTelemetry()
{
    QJsonArray receivedMessages;
    QList<QString> order;
    QHash<QString, QJsonArray> times;
    for (const auto& [path, at] : received_) {
        if (!times.contains(path))
            order.append(path);
        times[path].append(at);
    }
    for (const QString& path : order)
        receivedMessages.append(QJsonObject{{path, times.value(path)}});
    const QJsonObject metric{{QStringLiteral("Name"), QStringLiteral("Connection")},
                             {QStringLiteral("Id"), connectionId_},
                             {QStringLiteral("ConnectMs"), connectionOpenedMs_}};
    const QJsonObject body{{QStringLiteral("ReceivedMessages"), receivedMessages},
                           {QStringLiteral("Metrics"), QJsonArray{metric}}};
    socket_->sendTextMessage(SpeechProtocol::textMessage(QStringLiteral("telemetry"), requestId_,
                                                         QJsonDocument(body).toJson(QJsonDocument::Compact)));
    received_.clear();
}

void SpeechServiceConnection::onSocketError(QAbstractSocket::SocketError error)
{
    if (state_ == State::Finished || sawSocketError_)
        return;
    const QString text = socket_->errorString();
    if (state_ == State::Open && error == QAbstractSocket::RemoteHostClosedError) {
        // Also raised when the service ends its closing handshake while audio is in flight;
        // whether a close frame came first is known once the socket is disconnected.
        lostConnectionText_ = text;
        return;
    }
    sawSocketError_ = true;
    if (state_ == State::Connecting) {
        if (const int status = refusedUpgradeStatus(text)) {
            const QString details =
                QStringLiteral("WebSocket upgrade failed with HTTP status %1 (%2)").arg(status).arg(url_.host());
            if (isFinalRefusal(status))
                cancel(codeForHttpStatus(status), details);
            else
                connectionFailed(codeForHttpStatus(status), details);
            return;
        }
        connectionFailed(SPXCancellationErrorCode::ConnectionFailure,
                         QStringLiteral("connection to %1 failed: %2").arg(url_.host(), text));
        return;
    }
    connectionFailed(SPXCancellationErrorCode::ConnectionFailure,
                     QStringLiteral("connection to %1 lost: %2").arg(url_.host(), text));
}

void SpeechServiceConnection::onDisconnected()
{
    if (state_ == State::Finished || sawSocketError_)
        return;
    if (state_ == State::Connecting) {
        connectionFailed(SPXCancellationErrorCode::ConnectionFailure,
                         QStringLiteral("connection to %1 closed during the upgrade").arg(url_.host()));
        return;
    }
    if (!closeFrameSeen_) {
        connectionFailed(SPXCancellationErrorCode::ConnectionFailure,
                         QStringLiteral("connection to %1 lost: %2")
                             .arg(url_.host(), lostConnectionText_.isEmpty() ? QStringLiteral("closed without a close frame")
                                                                             : lostConnectionText_));
        return;
    }
    const int code = socket_->closeCode();
    if (code == QWebSocketProtocol::CloseCodePolicyViolated) {
        // How the service ends a connection whose token it no longer accepts.
        cancel(SPXCancellationErrorCode::AuthenticationFailure, socket_->closeReason());
        return;
    }
    if (!isCleanClose(code)) {
        // The service's reason, as it gave it (possibly none).
        connectionFailed(SPXCancellationErrorCode::ServiceError, socket_->closeReason());
        return;
    }
    // The service ends connections after a while; the session goes on over a new one.
    if (streamEnded_ && endOfAudioSent_) {
        finish();
        return;
    }
    if (!confirmedAudio_ && ++fruitlessConnections_ >= maxFruitlessConnections) {
        cancel(SPXCancellationErrorCode::ConnectionFailure,
               QStringLiteral("the service closed %1 connections in a row without confirming any audio")
                   .arg(fruitlessConnections_));
        return;
    }
    // Whatever the service did not confirm goes again, as a new turn, on the next connection.
    // That connection is made once there is audio for it, so that an idle session does not keep
    // reconnecting.
    rewind();
    dropSocket();
    state_ = State::Idle;
    resume();
}

void SpeechServiceConnection::rewind()
{
    stopStallWatch();
    requestId_.clear();
    ackedTo_ = 0;
    sentTo_ = 0;
    endOfAudioSent_ = false;
}

void SpeechServiceConnection::connectionFailed(SPXCancellationErrorCode code, const QString& details,
                                               std::optional<double> failingSince)
{
    if (failedReconnections_ < 0) {
        failedReconnections_ = 0;
        spellStart_ = failingSince.value_or(now());
    }
    const auto spell = std::chrono::milliseconds(std::llround((now() - spellStart_) * 1000.0));
    if (stopping_ || failedReconnections_ >= limits_.maxReconnections || spell >= limits_.reconnectWindow
        || limits_.backoff.isEmpty()) {
        cancel(code, details);
        return;
    }
    const std::chrono::milliseconds pause =
        limits_.backoff.at(std::min<qsizetype>(failedReconnections_, limits_.backoff.size() - 1));
    ++failedReconnections_;
    rewind();
    dropSocket();
    state_ = State::Waiting;
    keepNewestAudio();
    if (limits_.clock)
        pauseItem_ = onClock(pause, &pauseGeneration_, [this] { onPauseOver(); });
    else
        reconnectTimer_->start(pause);
}

void SpeechServiceConnection::onPauseOver()
{
    if (state_ != State::Waiting)
        return;
    state_ = State::Idle;
    resume();
}

void SpeechServiceConnection::onStalled()
{
    stallWatchActive_ = false;
    // The service has been failing since it last spoke (or since the connect began), not only
    // since the watch ran out.
    const double silentSince = stallWatchStart_;
    if (state_ == State::Connecting)
        connectionFailed(SPXCancellationErrorCode::ConnectionFailure,
                         QStringLiteral("connection to %1 timed out").arg(url_.host()), silentSince);
    else if (state_ == State::Open)
        connectionFailed(SPXCancellationErrorCode::ServiceError,
                         QStringLiteral("the service did not answer for %1 s")
                             .arg(double(limits_.stallTimeout.count()) / 1000.0),
                         silentSince);
}

double SpeechServiceConnection::now() const
{
    if (limits_.clock)
        return limits_.clock->now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WorkItemPtr SpeechServiceConnection::onClock(std::chrono::milliseconds delay, quint64* generation,
                                             std::function<void()> fn)
{
    // The clock runs its work wherever it is advanced; the connection's thread runs the rest,
    // unless the wait was stopped or started again meanwhile.
    const quint64 mine = ++*generation;
    return limits_.clock->after(double(delay.count()) / 1000.0,
                                [worker = &worker_, alive = alive_, generation, mine, fn = std::move(fn)] {
                                    worker->post([alive, generation, mine, fn] {
                                        if (*alive && *generation == mine)
                                            fn();
                                    });
                                });
}

void SpeechServiceConnection::startStallWatch()
{
    stopStallWatch();
    stallWatchActive_ = true;
    stallWatchStart_ = now();
    if (limits_.clock)
        stallItem_ = onClock(limits_.stallTimeout, &stallGeneration_, [this] { onStalled(); });
    else
        stallTimer_->start();
}

void SpeechServiceConnection::stopStallWatch()
{
    stallWatchActive_ = false;
    ++stallGeneration_;
    if (stallItem_)
        std::exchange(stallItem_, nullptr)->cancel();
    stallTimer_->stop();
}

void SpeechServiceConnection::stopTimers()
{
    stopStallWatch();
    ++pauseGeneration_;
    if (pauseItem_)
        std::exchange(pauseItem_, nullptr)->cancel();
    reconnectTimer_->stop();
}

void SpeechServiceConnection::finish()
{
    state_ = State::Finished;
    stopTimers();
    if (finishedWaiter_)
        finishedWaiter_->quit();
    if (!socket_)
        return;
    socket_->disconnect(this);
    // Closing the socket throws away whatever it has not written yet: close once the queue is
    // empty, or when the service has stopped reading for too long.
    if (socket_->bytesToWrite() == 0) {
        socket_->close();
        return;
    }
    const QPointer<QWebSocket> socket = socket_;
    const auto closeIfWritten = [socket] {
        if (socket && socket->bytesToWrite() == 0)
            socket->close();
    };
    // Queued: the socket is not closed from inside its own write.
    connect(socket_, &QWebSocket::bytesWritten, this, closeIfWritten, Qt::QueuedConnection);
    QTimer::singleShot(flushLimitMs, socket_, [socket] {
        if (socket)
            socket->close();
    });
}

void SpeechServiceConnection::cancel(SPXCancellationErrorCode code, const QString& details)
{
    state_ = State::Finished;
    stopTimers();
    if (finishedWaiter_)
        finishedWaiter_->quit();
    unacked_.clear();
    dropSocket();
    if (const auto handler = callbacks_.canceled)
        handler({code, details});
}

void SpeechServiceConnection::shutdown(bool mayWait)
{
    stream_->setReaderWakeup({});
    callbacks_ = {};
    stopping_ = true;
    QDeadlineTimer deadline(mayWait ? shutdownLimitMs : 0);
    if (state_ == State::Open) {
        drainStream();
        if (state_ == State::Open && endOfAudioSent_) {
            // Audio the kernel has taken is not yet the service's: closing the socket while a
            // message of the service waits unread resets the connection and throws away what is
            // still in flight. The service confirms the end of the audio with the end of its
            // turn, and the session then ends by itself (see `turnEnded`).
            waitUntilFinished(deadline);
        }
        if (state_ == State::Open)
            finish();
    }
    state_ = State::Finished;
    stopTimers();
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        // Closing discards what the socket has not written yet (telemetry, or audio the service
        // never confirmed): let it leave first, within the same limit.
        socket_->flush();
        if (socket_->bytesToWrite() > 0) {
            QEventLoop loop;
            connect(socket_, &QWebSocket::bytesWritten, &loop, [this, &loop] {
                if (socket_->bytesToWrite() == 0)
                    loop.quit();
            });
            connect(socket_, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
            QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
            if (!deadline.hasExpired())
                loop.exec();
        }
        if (socket_)
            socket_->close();
    }
    dropSocket();
}

void SpeechServiceConnection::waitUntilFinished(const QDeadlineTimer& deadline)
{
    if (deadline.hasExpired())
        return;
    QEventLoop loop;
    QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
    finishedWaiter_ = &loop;
    loop.exec();
    finishedWaiter_ = nullptr;
}

} // namespace qm
