#pragma once

#include "platform/speech/SPXCancellationDetails.h"
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SpeechProtocol.h"
#include "platform/speech/SpeechWorkerThread.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class QDeadlineTimer;
class QEventLoop;
class QWebSocket;

namespace qm {

// One continuous recognition's conversation with the service, on the recogniser's own thread
// (every member runs there). It reads the push stream, sends the audio in turns, hands the
// service's messages on, and keeps the session going across the service's connection limits:
// after a clean close it connects again with the newest token, as soon as there is audio to send,
// and sends again the audio the service had not confirmed (the service confirms audio with the
// offsets of its final phrases and of the end of speech), the newest `maxResendSeconds` of it at
// most. A refused upgrade, a socket error, an error close or a few connections in a row that
// confirm nothing cancel it.
class SpeechServiceConnection : public QObject {
public:
    struct Callbacks {
        std::function<QString()> token; // read at every connection, so a new token takes effect on the next one
        std::function<void(const SpeechProtocol::ServiceMessage&)> message;
        std::function<void(const SPXCancellationDetails&)> canceled;
        std::function<void(qint64 bytes)> audioSent; // diagnostics: PCM bytes just handed to the socket
    };

    // `worker` is the thread the connection lives on; the stream wakes it through it.
    SpeechServiceConnection(SpeechWorkerThread& worker, QUrl url, std::shared_ptr<SPXPushAudioInputStream> stream,
                            Callbacks callbacks);
    ~SpeechServiceConnection() override;

    void start();
    // Raises nothing more; sends what is buffered (and the end of the audio when the stream has
    // ended), waits until the service has confirmed the end of the audio and the last messages
    // have been written (at most `shutdownLimitMs`) and closes the connection. Called from one of
    // the connection's own handlers, it cannot wait (the socket reads nothing more while one of
    // its signals is being handled): `mayWait` false hands the kernel what it takes and closes.
    void shutdown(bool mayWait = true);

    // After this many clean closes in a row of connections on which the service confirmed no audio,
    // the session gives up instead of sending the same audio again for ever.
    static constexpr int maxFruitlessConnections = 3;
    // At most this much audio the service has not confirmed is kept to be sent again on the next
    // connection; older audio is given up.
    static constexpr int maxResendSeconds = 60;
    // How long a finished connection waits for what it has queued (the last audio, the end of the
    // audio, telemetry) to leave before it closes anyway: closing the socket discards whatever it
    // has not written yet.
    static constexpr int flushLimitMs = 2000;
    // How long `shutdown` waits at most for the service to confirm the end of the audio and for
    // the last messages to leave.
    static constexpr int shutdownLimitMs = 2000;

private:
    void drainStream();
    // Between connections: connect again when there is audio to send, or end with the audio.
    void resume();

    enum class State { Idle, Connecting, Open, Finished };

    void connectSocket();
    void dropSocket();
    void onConnected();
    void onTextMessage(const QString& text);
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void sendAudio();
    void acknowledge(qint64 turnTicks);
    // Drops the turn's audio before `upTo`; false when it was gone already.
    bool forget(qint64 upTo);
    // The service has confirmed audio on this connection.
    void confirmed();
    void turnEnded();
    void sendTelemetry();
    void finish();
    // Runs the thread's events until the session has finished or `deadline` has passed.
    void waitUntilFinished(const QDeadlineTimer& deadline);
    void cancel(SPXCancellationErrorCode code, const QString& details);

    SpeechWorkerThread& worker_;
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // read and cleared on the worker only
    const QUrl url_;
    const std::shared_ptr<SPXPushAudioInputStream> stream_;
    const SPXAudioStreamFormat format_;
    Callbacks callbacks_;

    QWebSocket* socket_ = nullptr;
    State state_ = State::Idle;
    QString connectionId_;
    bool sawSocketError_ = false;
    bool closeFrameSeen_ = false;
    QString lostConnectionText_;
    bool confirmedAudio_ = false;
    int fruitlessConnections_ = 0;
    QElapsedTimer connectionClock_;
    qint64 connectionOpenedMs_ = -1;

    // The current turn. `unacked_` holds the audio from turn position `ackedTo_` on: sent up to
    // `sentTo_`, the rest waiting for a connection.
    QString requestId_;
    QString firstRequestId_; // the connection's first turn's, sent with speech.config
    QByteArray unacked_;
    qint64 ackedTo_ = 0;
    qint64 sentTo_ = 0;
    bool streamEnded_ = false;
    bool endOfAudioSent_ = false;
    QList<QPair<QString, QString>> received_; // (path, receive time) of the turn, for telemetry
    QEventLoop* finishedWaiter_ = nullptr; // `waitUntilFinished`'s loop, quit when the session ends
};

} // namespace qm
