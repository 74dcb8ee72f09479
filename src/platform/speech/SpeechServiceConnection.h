#pragma once

#include "platform/dispatch/WorkItem.h"
#include "platform/speech/SPXCancellationDetails.h"
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SpeechConnectionLimits.h"
#include "platform/speech/SpeechProtocol.h"
#include "platform/speech/SpeechWorkerThread.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QDeadlineTimer;
class QEventLoop;
class QTimer;
class QWebSocket;

namespace qm {

// One continuous recognition's conversation with the service, on the recogniser's own thread
// (every member runs there). It reads the push stream, sends the audio in turns, hands the
// service's messages on, and keeps the session going across the service's connection limits and
// across failures that pass: after a clean close it connects again with the newest token, as soon
// as there is audio to send; after a reset, a lost connection, an error close, a failed connect or
// a stall (see `SpeechConnectionLimits`) it does the same after a pause, within a budget. Either
// way it sends again the audio the service had not confirmed (the service confirms audio with the
// offsets of its final phrases and of the end of speech), the newest `maxResendSeconds` of it at
// most; audio pushed while no connection is open waits for the next one. The session is cancelled
// when the service refuses the token (401 or 403 on the upgrade, a policy close), refuses the
// request otherwise (another 4xx), reports a recognition error, when the failures outlast the
// budget, or when a few connections in a row close cleanly without confirming anything.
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
                            SpeechConnectionLimits limits, Callbacks callbacks);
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
    // Between connections: keeps the newest `maxResendSeconds` of the audio waiting to be sent.
    void keepNewestAudio();

    // Idle: no connection, one is made when audio comes. Waiting: no connection, one is made when
    // the pause after a failure is over.
    enum class State { Idle, Connecting, Open, Waiting, Finished };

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
    // A failure that may pass: reconnect after a pause, or cancel once the budget is spent.
    // `failingSince`: when the failure began, if before now (a stall began with the silence).
    void connectionFailed(SPXCancellationErrorCode code, const QString& details,
                          std::optional<double> failingSince = std::nullopt);
    void onPauseOver();
    // The unconfirmed audio opens a new turn on the next connection.
    void rewind();
    void onStalled();
    // The wait for the service's next word (or for the connect), on the timers or on `limits_.clock`.
    void startStallWatch();
    void stopStallWatch();
    void stopTimers();
    // Seconds on the clock the pauses are timed on.
    double now() const;
    // Runs `fn` on the connection's thread after `delay` on `limits_.clock`, unless `*generation`
    // has moved on by then.
    WorkItemPtr onClock(std::chrono::milliseconds delay, quint64* generation, std::function<void()> fn);

    SpeechWorkerThread& worker_;
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // read and cleared on the worker only
    const QUrl url_;
    const std::shared_ptr<SPXPushAudioInputStream> stream_;
    const SPXAudioStreamFormat format_;
    const SpeechConnectionLimits limits_;
    Callbacks callbacks_;

    QWebSocket* socket_ = nullptr;
    State state_ = State::Idle;
    QString connectionId_;
    bool sawSocketError_ = false;
    bool closeFrameSeen_ = false;
    QString lostConnectionText_;
    bool confirmedAudio_ = false;
    int fruitlessConnections_ = 0;
    // The current spell of failures: reconnections made, and when it began (see `now`).
    int failedReconnections_ = -1; // -1: no spell
    double spellStart_ = 0;
    QTimer* stallTimer_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
    bool stallWatchActive_ = false;
    double stallWatchStart_ = 0;
    // With `limits_.clock`: the pending waits, and generations that retire the ones stopped.
    WorkItemPtr stallItem_;
    WorkItemPtr pauseItem_;
    quint64 stallGeneration_ = 0;
    quint64 pauseGeneration_ = 0;
    bool stopping_ = false; // `shutdown` runs: no new connection is made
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
