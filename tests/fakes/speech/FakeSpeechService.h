#pragma once

#include "platform/speech/SpeechWorkerThread.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QJsonValue;
class QObject;

// The speech service, played on 127.0.0.1 (ephemeral port) on a thread of its own. It accepts
// or refuses upgrades, checks every client message against the protocol (collecting what is
// wrong in `problems`), records the PCM it receives, opens a turn on each turn's first audio
// (turn.start, speech.startDetected) and ends it at the end of the audio (speech.endDetected,
// turn.end). Everything else it says is scripted by the test. Its results follow one another
// in the turn: each covers the audio since the previous phrase (Offset) up to what has arrived
// (Duration). All members are thread-safe; the scripting calls return once the service has acted.
class FakeSpeechService {
public:
    using Translations = QList<QPair<QString, QString>>; // (language, text)

    FakeSpeechService();
    ~FakeSpeechService();
    FakeSpeechService(const FakeSpeechService&) = delete;
    FakeSpeechService& operator=(const FakeSpeechService&) = delete;

    // "ws://127.0.0.1:<port>": the endpoint base the client is pointed at.
    QString endpointBase() const;

    // Scripting. Answers go to the newest open connection, within its current turn.
    // Refuse every following upgrade with this HTTP status (0 accepts again).
    void refuseUpgrades(int httpStatus);
    // Refuse only the next `count` upgrades with this HTTP status, then accept again.
    void refuseNextUpgrades(int count, int httpStatus);

    // How a connection fails: a close frame with `closeCode` and nothing before it; a TCP reset
    // (no closing handshake, RST instead of FIN); or a stall, the socket kept open while the
    // service neither takes audio (counted in `ignoredAudioBytes`) nor says anything.
    enum class Fault { Close, Reset, Stall };
    struct FaultPlan {
        Fault fault = Fault::Close;
        int closeCode = 1011;
        // When: after this many more audio messages, or after `afterMs` (when not negative),
        // whichever comes first; neither: at once.
        int afterAudioMessages = -1;
        int afterMs = -1;
        // How many connections fail this way: the current one first (when one is open), then
        // the next ones as they are accepted; -1: every one from now on.
        int connections = 1;
    };
    void failConnections(const FaultPlan& plan);
    // From now on offsets and durations are written as the service sometimes writes them: not
    // as whole numbers but as their floating-point neighbours (15346249.999999998).
    void writeTicksAsFractions(bool on);
    void sendHypothesis(const QString& text);
    void sendPhrase(const QString& text, const QString& recognitionStatus = QStringLiteral("Success"));
    // `text` null: the hypothesis carries no "Text" member.
    void sendTranslationHypothesis(const QString& text, const Translations& translations);
    void sendTranslationPhrase(const QString& text, const Translations& translations,
                               const QString& translationStatus = QStringLiteral("Success"));
    // speech.endDetected (covering all audio of the turn) and turn.end.
    void endTurn();
    // A close frame with this code and nothing before it, as the service ends a connection at its
    // limits (1000, 1001) or on an error; audio arriving after that is not recorded.
    void closeConnection(int code = 1000, const QString& reason = {});
    // From now on the current connection takes no audio (counted in `ignoredAudioBytes`), as if
    // what the client sends next crossed a close the service had already begun.
    void ignoreAudio();
    // Drops the TCP connection without a closing handshake.
    void abortConnection();
    // Resets the current connection (see `Fault::Reset`).
    void resetConnection();
    // Stalls the current connection (see `Fault::Stall`).
    void stallConnection();
    // One message of `bytes` bytes on the current connection: a hypothesis whose text fills it, or
    // a binary message of zeros. It goes in one frame, or in frames of `frameBytes` each; the
    // service writes it to the socket a little at a time, so that it holds none of it itself. Returns
    // once the whole message has been written or the client has stopped taking it.
    void sendLargeMessage(qint64 bytes, bool binary, qint64 frameBytes = 0);

    struct Upgrade {
        QString path;
        QString query;
        QString authorization;
        QString connectionId;
        bool accepted = false;
    };
    QList<Upgrade> upgrades() const;
    int openConnections() const;
    // The PCM of every turn, in order (WAVE headers removed).
    QByteArray receivedPcm() const;
    qsizetype receivedPcmSize() const;
    // Audio message payload sizes, in order of arrival (WAVE headers included).
    QList<int> audioPayloadSizes() const;
    // Client message paths, in order, across connections ("audio" once per turn start).
    QStringList clientPaths() const;
    int endOfAudioCount() const;
    qsizetype ignoredAudioBytes() const;
    // The bodies of the client's telemetry messages, in order.
    QList<QJsonObject> telemetry() const;
    // Protocol rules the client broke; empty when it behaved.
    QStringList problems() const;

    // Waits until `condition` holds (re-checked whenever the service records something).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) const;

private:
    struct State;
    struct Connection;
    void onServiceThread(const std::function<void()>& fn);
    void sendTo(Connection* c, const QString& path, const QJsonObject& body);
    // `body` gets the Offset and Duration of the audio since the last phrase; `endsPhrase` makes
    // it the last phrase.
    void sendToCurrent(const QString& path, bool endsPhrase, QJsonObject body);
    QJsonValue tickValue(qint64 ticks, bool roundedUp) const;
    void endTurnOf(Connection* c);
    // On the service thread.
    void arm(Connection* c, const FaultPlan& plan);
    void applyFault(Connection* c);
    void changed();
    // A copy of a record, taken under the lock. Containers get storage of their own: Qt's shared
    // storage would otherwise be released outside the lock, which ThreadSanitizer cannot follow
    // into the (uninstrumented) Qt library.
    template <typename T>
    T locked(const T& field) const
    {
        std::lock_guard lock(mutex_);
        T copy = field;
        if constexpr (requires { copy.detach(); })
            copy.detach();
        return copy;
    }

    std::unique_ptr<qm::SpeechWorkerThread> worker_;
    QObject* context_ = nullptr; // on the service thread: the receiver of its connections
    State* state_ = nullptr; // touched only on the service thread
    quint16 port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    QList<Upgrade> upgrades_;
    int openConnections_ = 0;
    QByteArray pcm_;
    QList<int> payloadSizes_;
    QStringList clientPaths_;
    int endOfAudio_ = 0;
    qsizetype ignoredAudioBytes_ = 0;
    QStringList problems_;
    QList<QJsonObject> telemetry_;
    int refuseStatus_ = 0;
    int refuseCount_ = 0; // with `refuseNextStatus_`
    int refuseNextStatus_ = 0;
};
