/*
 * Plays a speech service on a local port: it checks and records what a client sends and replies as
 * the test scripts it. A plain TCP server reads each upgrade request, refuses it or hands the
 * socket to the WebSocket server, whose text and binary handlers then follow the client's turns.
 * Sockets and `state_` belong to the service thread, entered through onServiceThread; records and
 * counters are shared with the test under `mutex_`. Handlers finish with changed(), which wakes a
 * test in waitUntil.
 */
#include "fakes/speech/FakeSpeechService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QWebSocket>
#include <QTimer>
#include <QWebSocketServer>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>

namespace {

using Headers = QHash<QString, QString>; // lower-case name -> value

// Splits at the first colon, so a value may contain more of them, as timestamps do. Lines without
// a colon or without a name are skipped, and when a name is repeated the last value wins.
Headers parseHeaderLines(const QString& block)
{
    Headers headers;
    for (const QString& line : block.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return headers;
}

// Accepts an id of 32 hex digits without dashes or braces, in either case; an absent header
// arrives as an empty string and fails.
bool isId(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return re.match(s).hasMatch();
}

// Checks the shape only: UTC with a Z and exactly three digits of milliseconds. A month of 13
// would pass.
bool isTimestamp(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    return re.match(s).hasMatch();
}

// Reads `n` bytes in little-endian order, from the highest down: 80 3E 00 00 gives 0x3E80, or
// 16000. It does not check bounds, so the caller must know that `at + n` lies within the array.
quint32 le(const QByteArray& b, int at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b[at + i]);
    return v;
}

// A RIFF/WAVE header for 16 kHz, 16-bit mono PCM with an open-ended data chunk.
bool isExpectedWavHeader(const QByteArray& p)
{
    // The size test has to come first, as le() reads up to byte 43. 32000 is the byte rate (16000
    // samples of 2 bytes), and the data length must be 0 because the stream's end is not known.
    // The RIFF length at offset 4 is not looked at.
    return p.size() >= 44 && p.startsWith("RIFF") && p.mid(8, 8) == "WAVEfmt " && le(p, 16, 4) == 16
           && le(p, 20, 2) == 1 && le(p, 22, 2) == 1 && le(p, 24, 4) == 16000 && le(p, 28, 4) == 32000
           && le(p, 32, 2) == 2 && le(p, 34, 2) == 16 && p.mid(36, 4) == "data" && le(p, 40, 4) == 0;
}

// One byte lasts 312.5 ticks, hence 625 / 2, multiplied first to stay in integers: 3200 bytes, a
// tenth of a second, give 1000000 ticks.
qint64 ticksFor(qint64 bytes)
{
    return bytes * 625 / 2; // 32000 bytes per second, 10^7 ticks per second
}

} // namespace

// What the service knows about one client connection. It is used on the service thread only and
// stays in `State::connections` after its socket has closed, until State is destroyed.
struct FakeSpeechService::Connection {
    QWebSocket* socket = nullptr;
    bool configSeen = false;
    // The request id of speech.config, which the connection's first turn has to repeat.
    QString configId;
    bool audioSeen = false;
    // Set before the service closes or aborts the socket: current() then passes the connection
    // over, and audio that still arrives is dropped unrecorded.
    bool closing = false;
    // Audio is only counted as ignored bytes; scripted messages still go out unless `mute` is set
    // too.
    bool deaf = false;
    bool mute = false; // says nothing, scripted or not
    std::optional<FakeSpeechService::FaultPlan> fault; // armed, not yet played
    // Audio messages left before the fault plays. It counts down to 0; a negative value means
    // audio does not trigger it.
    int audioUntilFault = -1;
    QTimer* faultTimer = nullptr;
    // The system's socket, kept because QWebSocket does not give it out: a reset needs it for
    // SO_LINGER, and large messages are written straight to it.
    qintptr descriptor = -1;
    // The running turn's request id, empty between turns.
    QString turnId;
    // Samples received in this turn without the WAVE header, the base for every offset and
    // duration sent.
    qint64 turnBytes = 0;
    qint64 phraseEnd = 0;     // turn ticks up to which phrases have been said
    QSet<QString> turns;      // every request id that carried audio
    // Turns closed by turn.end. Audio still arriving under such an id is tolerated, and telemetry
    // is accepted only for these.
    QSet<QString> endedTurns;
    QSet<QString> sentPaths;  // as spelled in what the service sent
};

struct FakeSpeechService::State {
    QTcpServer tcp;
    QWebSocketServer ws{QStringLiteral("fake speech service"), QWebSocketServer::NonSecureMode};
    QList<Connection*> connections;
    bool fractionalTicks = false;
    std::optional<FakeSpeechService::FaultPlan> plan; // for the connections still to come
    QHash<quint16, qintptr> descriptors;              // client port -> socket, until the WebSocket is made

    ~State()
    {
        // Each socket is deleted before its Connection, since it owns the fault timer, whose
        // handler points at the Connection. It also goes before `ws`, its parent, is destroyed and
        // would delete it.
        for (Connection* c : connections) {
            c->socket->abort();
            delete c->socket;
            delete c;
        }
    }

    Connection* current()
    {
        // Searches from the newest connection back, so after a reconnect the script speaks on the
        // new one even if the old one is still open. Closing and stalled connections do not count.
        for (auto it = connections.rbegin(); it != connections.rend(); ++it)
            if (!(*it)->closing && !(*it)->mute && (*it)->socket->state() == QAbstractSocket::ConnectedState)
                return *it;
        return nullptr;
    }
};

FakeSpeechService::FakeSpeechService()
{
    worker_ = std::make_unique<qm::SpeechWorkerThread>(QStringLiteral("fake.speech"));
    // Sockets and the context object must be created on the thread that will serve them. The call
    // returns when the lambda has run, so `port_` is valid as soon as the constructor ends.
    onServiceThread([this] {
        context_ = new QObject;
        state_ = new State;
        state_->tcp.listen(QHostAddress::LocalHost, 0);
        port_ = state_->tcp.serverPort();

        QObject::connect(&state_->tcp, &QTcpServer::newConnection, context_, [this] {
            while (QTcpSocket* socket = state_->tcp.nextPendingConnection()) {
                // Look at the upgrade request before the WebSocket server takes the socket, so
                // that it can be checked, and refused like the service refuses a bad token.
                QObject::connect(socket, &QTcpSocket::readyRead, context_, [this, socket] {
                    // Peeking leaves the request in the socket, because the WebSocket server has
                    // to read the same bytes for its handshake. An incomplete head is simply
                    // looked at again when more arrives.
                    const QByteArray head = socket->peek(64 * 1024);
                    const qsizetype end = head.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Removes this handler, so that the request is judged once and later bytes are
                    // left to the WebSocket server.
                    socket->disconnect(context_);
                    const QString text = QString::fromLatin1(head.left(end));
                    const QString requestLine = text.section(QStringLiteral("\r\n"), 0, 0);
                    const QString target = requestLine.section(QLatin1Char(' '), 1, 1);
                    const Headers headers = parseHeaderLines(text.section(QStringLiteral("\r\n"), 1));
                    Upgrade upgrade;
                    // For "GET /speech?lang=en HTTP/1.1" the target is "/speech?lang=en", which
                    // gives the path "/speech" and the query "lang=en".
                    upgrade.path = target.section(QLatin1Char('?'), 0, 0);
                    upgrade.query = target.section(QLatin1Char('?'), 1);
                    upgrade.authorization = headers.value(QStringLiteral("authorization"));
                    upgrade.connectionId = headers.value(QStringLiteral("x-connectionid"));
                    int refuse = 0;
                    {
                        std::lock_guard lock(mutex_);
                        refuse = refuseStatus_;
                        // Counted refusals go before the standing one: with one counted 503 and a
                        // standing 401, the first upgrade gets 503 and the next 401. A status of 0
                        // means accepted, in either place.
                        if (refuseCount_ > 0) {
                            --refuseCount_;
                            refuse = refuseNextStatus_;
                        }
                        upgrade.accepted = refuse == 0;
                        upgrades_.append(upgrade);
                        // "Bearer " is 7 characters long, so a header no longer than that carries
                        // no token. The problem is only noted; it does not refuse the upgrade.
                        if (!upgrade.authorization.startsWith(QLatin1String("Bearer "))
                            || upgrade.authorization.size() <= 7)
                            problems_.append(QStringLiteral("upgrade without a bearer token"));
                        if (!isId(upgrade.connectionId))
                            problems_.append(QStringLiteral("upgrade without a valid X-ConnectionId"));
                    }
                    changed();
                    if (refuse) {
                        socket->write(QStringLiteral("HTTP/1.1 %1 Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                          .arg(refuse)
                                          .toLatin1());
                        socket->disconnectFromHost();
                        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                        return;
                    }
                    // The client's port links this socket to the QWebSocket made from it. It is
                    // stored before the handover because the newConnection handler takes it out
                    // again.
                    state_->descriptors.insert(socket->peerPort(), socket->socketDescriptor());
                    state_->ws.handleConnection(socket);
                });
            }
        });

        QObject::connect(&state_->ws, &QWebSocketServer::newConnection, context_, [this] {
            while (QWebSocket* socket = state_->ws.nextPendingConnection()) {
                auto* c = new Connection;
                c->socket = socket;
                c->descriptor = state_->descriptors.take(socket->peerPort());
                state_->connections.append(c);
                // A positive count falls with each connection, and at 0 the plan is dropped: with
                // 2, the next two connections are armed and the third is not. A negative count is
                // left alone and arms every connection to come.
                if (state_->plan) {
                    arm(c, *state_->plan);
                    if (state_->plan->connections > 0 && --state_->plan->connections == 0)
                        state_->plan.reset();
                }
                {
                    std::lock_guard lock(mutex_);
                    ++openConnections_;
                }
                changed();
                QObject::connect(socket, &QWebSocket::disconnected, context_, [this] {
                    {
                        std::lock_guard lock(mutex_);
                        --openConnections_;
                    }
                    changed();
                });
                QObject::connect(socket, &QWebSocket::textMessageReceived, context_, [this, c](const QString& m) {
                    // Headers and body are divided by the first blank line; the body begins 4
                    // characters later. Without a blank line the whole message is read as headers
                    // and the body stays empty.
                    const qsizetype split = m.indexOf(QStringLiteral("\r\n\r\n"));
                    const Headers h = parseHeaderLines(split < 0 ? m : m.left(split));
                    const QString path = h.value(QStringLiteral("path"));
                    const QString id = h.value(QStringLiteral("x-requestid"));
                    QStringList problems;
                    if (!isId(id))
                        problems << QStringLiteral("%1 without a valid X-RequestId").arg(path);
                    if (!isTimestamp(h.value(QStringLiteral("x-timestamp"))))
                        problems << QStringLiteral("%1 without a valid X-Timestamp").arg(path);
                    const QJsonObject body =
                        QJsonDocument::fromJson(split < 0 ? QByteArray() : m.mid(split + 4).toUtf8()).object();
                    if (path == QLatin1String("speech.config")) {
                        if (c->configSeen)
                            problems << QStringLiteral("speech.config sent twice on one connection");
                        if (c->audioSeen)
                            problems << QStringLiteral("speech.config after audio");
                        c->configSeen = true;
                        c->configId = id;
                        // The device is optional: clients describe it, or their audio source, or neither.
                        const QJsonObject ctx = body.value(QStringLiteral("context")).toObject();
                        // A missing object, a missing member and a member that is no string all
                        // turn into an empty string here, so one test covers them.
                        const auto has = [&ctx](const char* object, const char* member) {
                            return !ctx.value(QLatin1String(object)).toObject().value(QLatin1String(member)).toString().isEmpty();
                        };
                        if (!has("system", "version") || !has("os", "platform") || !has("os", "name")
                            || !has("os", "version"))
                            problems << QStringLiteral("speech.config without its system and os context");
                    } else if (path == QLatin1String("speech.context")) {
                        // Parsed again because `body` is an empty object both for "{}", which is
                        // fine, and for text that is not a JSON object.
                        if (!QJsonDocument::fromJson(split < 0 ? QByteArray() : m.mid(split + 4).toUtf8()).isObject())
                            problems << QStringLiteral("speech.context without a JSON object");
                        if (c->turns.contains(id))
                            problems << QStringLiteral("speech.context after its turn's audio");
                    } else if (path == QLatin1String("telemetry")) {
                        if (!c->endedTurns.contains(id))
                            problems << QStringLiteral("telemetry for a turn that has not ended");
                        // Each entry's keys are message paths the client says it received. They
                        // are compared with `sentPaths` letter by letter, so a different spelling
                        // is reported too.
                        for (const QJsonValue& entry : body.value(QStringLiteral("ReceivedMessages")).toArray())
                            for (const QString& name : entry.toObject().keys())
                                if (!c->sentPaths.contains(name))
                                    problems << QStringLiteral("telemetry names %1, which the service did not send").arg(name);
                        // Held to the end of this branch only, so it is released before the block
                        // below locks the same mutex.
                        std::lock_guard lock(mutex_);
                        telemetry_.append(body);
                    } else {
                        problems << QStringLiteral("unexpected client message %1").arg(path);
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // The path is recorded even when the message was faulty or unknown, so a
                        // test sees the full order of what the client sent.
                        clientPaths_.append(path);
                        problems_.append(problems);
                    }
                    changed();
                });
                QObject::connect(socket, &QWebSocket::binaryMessageReceived, context_, [this, c](const QByteArray& m) {
                    QStringList problems;
                    bool endOfAudio = false;
                    bool newTurn = false;
                    QByteArray pcm;
                    // Stays -1 for a message that is broken, ignored or too late; such a message
                    // is neither listed in the payload sizes nor counted towards a fault.
                    int payloadSize = -1;
                    // The first two bytes hold the header length, high byte first: 00 0D means 13
                    // bytes of headers, with the payload from byte 15. The casts keep a byte of
                    // 0x80 or more from becoming negative.
                    const int headerSize = m.size() >= 2 ? (static_cast<quint8>(m[0]) << 8) | static_cast<quint8>(m[1]) : -1;
                    if (headerSize < 0 || 2 + headerSize > m.size()) {
                        problems << QStringLiteral("binary message with a broken header length");
                    } else if (c->deaf) {
                        std::lock_guard lock(mutex_);
                        ignoredAudioBytes_ += m.size() - 2 - headerSize;
                    } else if (!c->closing) {
                        const Headers h = parseHeaderLines(QString::fromLatin1(m.mid(2, headerSize)));
                        const QByteArray payload = m.mid(2 + headerSize);
                        const QString id = h.value(QStringLiteral("x-requestid"));
                        payloadSize = static_cast<int>(payload.size());
                        if (h.value(QStringLiteral("path")) != QLatin1String("audio"))
                            problems << QStringLiteral("binary message that is not audio");
                        // Only a turn's first audio message has to say what it carries.
                        const QString contentType = h.value(QStringLiteral("content-type"));
                        // Audio under an ended turn's id is a latecomer, not a start, so it may
                        // leave out the content type. A type that is given has to be right in any
                        // message.
                        const bool turnStart = id != c->turnId && !c->endedTurns.contains(id);
                        if (contentType != QLatin1String("audio/x-wav") && (turnStart || !contentType.isEmpty()))
                            problems << QStringLiteral("audio without Content-Type audio/x-wav");
                        if (!isId(id))
                            problems << QStringLiteral("audio without a valid X-RequestId");
                        if (!isTimestamp(h.value(QStringLiteral("x-timestamp"))))
                            problems << QStringLiteral("audio without a valid X-Timestamp");
                        if (!c->configSeen)
                            problems << QStringLiteral("audio before speech.config");
                        // The limit applies to the payload as sent, so in a turn's first message
                        // the 44 header bytes count as well.
                        if (payload.size() > 8192)
                            problems << QStringLiteral("audio payload of %1 bytes").arg(payload.size());
                        c->audioSeen = true;
                        // Leaves `pcm` empty, so these samples enter neither the turn nor the
                        // recording, where the client's second sending would otherwise double
                        // them.
                        if (c->endedTurns.contains(id)) {
                            // audio that crossed our turn.end: the client sends it again in its next turn
                        } else if (id != c->turnId) {
                            if (!c->turnId.isEmpty())
                                problems << QStringLiteral("a new turn began before the last one ended");
                            if (c->turns.contains(id))
                                problems << QStringLiteral("a request id was used for two turns");
                            if (c->turns.isEmpty() && id != c->configId)
                                problems << QStringLiteral("the connection's first turn does not carry the request id of speech.config");
                            // A turn begins only with a valid WAVE header. When that fails
                            // `turnId` stays as it was, so the next message under the same id is
                            // judged as a first one again.
                            if (payload.isEmpty()) {
                                problems << QStringLiteral("end of audio on a turn without audio");
                            } else if (!isExpectedWavHeader(payload)) {
                                problems << QStringLiteral("a turn's first audio does not start with the WAVE header");
                            } else {
                                c->turnId = id;
                                c->turns.insert(id);
                                c->turnBytes = 0;
                                c->phraseEnd = 0;
                                newTurn = true;
                                // Drops the 44 header bytes, so the recording is one run of
                                // samples across messages and turns.
                                pcm = payload.mid(44);
                            }
                        } else if (payload.isEmpty()) {
                            // An empty payload within the running turn is the client's mark that
                            // its audio is over.
                            endOfAudio = true;
                        } else {
                            pcm = payload;
                        }
                        c->turnBytes += pcm.size();
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // Noted once per turn, not per message, so the list shows where each turn
                        // started among the text messages.
                        if (newTurn)
                            clientPaths_.append(QStringLiteral("audio"));
                        pcm_.append(pcm);
                        if (payloadSize >= 0)
                            payloadSizes_.append(payloadSize);
                        if (endOfAudio)
                            ++endOfAudio_;
                        problems_.append(problems);
                    }
                    // The message that triggers the fault is already recorded, but nothing is
                    // answered: with a count of 1 the first audio arrives and the client never
                    // sees turn.start. With 3 the first two are handled as usual and the third
                    // plays the fault.
                    if (payloadSize >= 0 && c->fault && c->audioUntilFault > 0 && --c->audioUntilFault == 0) {
                        applyFault(c);
                        changed();
                        return;
                    }
                    if (newTurn) {
                        // `turnId` is already set by now, so both messages carry the client's own
                        // request id.
                        sendTo(c, QStringLiteral("turn.start"),
                               QJsonObject{{QStringLiteral("context"),
                                            QJsonObject{{QStringLiteral("serviceTag"), QStringLiteral("fake")}}}});
                        sendTo(c, QStringLiteral("speech.startDetected"), QJsonObject{{QStringLiteral("Offset"), 0}});
                    }
                    if (endOfAudio)
                        endTurnOf(c);
                    changed();
                });
            }
        });
    });
}

FakeSpeechService::~FakeSpeechService()
{
    // The sockets must be destroyed on the thread they live on. `state_` goes first, then
    // `context_`, which ends the connections made with it, and the worker is released only after
    // both are gone.
    onServiceThread([this] {
        delete state_;
        state_ = nullptr;
        delete context_;
        context_ = nullptr;
    });
    worker_.reset();
}

void FakeSpeechService::onServiceThread(const std::function<void()>& fn)
{
    // Waits for `fn` to finish, which is what allows the callers below to capture their locals and
    // arguments by reference.
    worker_->postAndWait(fn);
}

void FakeSpeechService::changed()
{
    // Takes the mutex itself, so callers must have let go of it, as the handlers do by closing
    // their lock's block first.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

QString FakeSpeechService::endpointBase() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port_);
}

// Sends one text message in the service's form: header lines, a blank line, then the JSON body if
// there is one. Within a turn it carries the turn's id, outside of one a fresh id. A muted
// connection gets nothing, and the path is then not noted as sent, which keeps the telemetry check
// true.
void FakeSpeechService::sendTo(Connection* c, const QString& path, const QJsonObject& body)
{
    if (c->mute)
        return;
    const QString id = c->turnId.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128) : c->turnId;
    QString message = QStringLiteral("Path: %1\r\nX-RequestId: %2\r\nX-Timestamp: %3\r\n")
                          .arg(path, id, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (!body.isEmpty())
        message += QStringLiteral("Content-Type: application/json; charset=utf-8\r\n\r\n")
                   + QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
    else
        message += QStringLiteral("\r\n");
    // Noted before sending, so that it is in place by the time the client's telemetry can mention
    // it.
    c->sentPaths.insert(path);
    c->socket->sendTextMessage(message);
}

// Closes the running turn, or does nothing when there is none, so a scripted end after the
// client's own end of audio sends no second turn.end.
void FakeSpeechService::endTurnOf(Connection* c)
{
    if (c->turnId.isEmpty())
        return;
    // The id is cleared only after both messages, since sendTo reads it from the connection.
    sendTo(c, QStringLiteral("speech.endDetected"),
           QJsonObject{{QStringLiteral("Offset"), tickValue(ticksFor(c->turnBytes), false)}});
    sendTo(c, QStringLiteral("turn.end"), {});
    // From here on audio with this id is skipped as late, and telemetry for it is accepted.
    c->endedTurns.insert(c->turnId);
    c->turnId.clear();
    c->turnBytes = 0;
    c->phraseEnd = 0;
}

// Gives ticks as an integer, or as a double one step away from it when fractions are switched on.
// Zero stays exact, as its lower neighbour would be negative.
QJsonValue FakeSpeechService::tickValue(qint64 ticks, bool roundedUp) const
{
    if (!state_->fractionalTicks || ticks == 0)
        return ticks;
    // The neighbouring double, as floating-point arithmetic leaves it: 15346250 becomes
    // 15346249.999999998.
    return std::nextafter(static_cast<double>(ticks), roundedUp ? HUGE_VAL : -HUGE_VAL);
}

// Adds the timing to a result and sends it on the newest usable connection; without one nothing
// happens. After 64000 bytes a phrase gets Offset 0 and Duration 20000000; with 32000 bytes more,
// the next result gets Offset 20000000 and Duration 10000000.
void FakeSpeechService::sendToCurrent(const QString& path, bool endsPhrase, QJsonObject body)
{
    onServiceThread([&] {
        Connection* c = state_->current();
        if (!c)
            return;
        // A result covers the turn's audio since the last phrase.
        const qint64 to = ticksFor(c->turnBytes);
        body.insert(QStringLiteral("Offset"), tickValue(c->phraseEnd, false));
        body.insert(QStringLiteral("Duration"), tickValue(to - c->phraseEnd, true));
        // A hypothesis leaves the mark where it is, so the hypotheses of one phrase and the phrase
        // itself share the same Offset.
        if (endsPhrase)
            c->phraseEnd = to;
        sendTo(c, path, body);
    });
}

namespace {

QJsonObject translationObject(const FakeSpeechService::Translations& translations, const QString& status)
{
    QJsonArray list;
    for (const auto& [language, text] : translations)
        list.append(QJsonObject{{QStringLiteral("Language"), language}, {QStringLiteral("Text"), text}});
    QJsonObject t{{QStringLiteral("TranslationStatus"), status}, {QStringLiteral("Translations"), list}};
    // The texts stay in the list even when a failure is scripted; only the reason is added.
    if (status != QLatin1String("Success"))
        t.insert(QStringLiteral("FailureReason"), QStringLiteral("scripted failure"));
    return t;
}

} // namespace

void FakeSpeechService::refuseUpgrades(int httpStatus)
{
    // Takes effect at the next upgrade request and lasts until it is set to 0; open connections
    // are not touched. The value is guarded by the mutex, so no visit to the service thread is
    // needed.
    std::lock_guard lock(mutex_);
    refuseStatus_ = httpStatus;
}

void FakeSpeechService::writeTicksAsFractions(bool on)
{
    onServiceThread([&] { state_->fractionalTicks = on; });
}

void FakeSpeechService::sendHypothesis(const QString& text)
{
    sendToCurrent(QStringLiteral("speech.hypothesis"), false, QJsonObject{{QStringLiteral("Text"), text}});
}

void FakeSpeechService::sendPhrase(const QString& text, const QString& recognitionStatus)
{
    QJsonObject body{{QStringLiteral("RecognitionStatus"), recognitionStatus}};
    // A phrase without success has no text, but it still ends the phrase, so the next result
    // starts where this one stopped.
    if (recognitionStatus == QLatin1String("Success"))
        body.insert(QStringLiteral("DisplayText"), text);
    sendToCurrent(QStringLiteral("speech.phrase"), true, body);
}

void FakeSpeechService::sendTranslationHypothesis(const QString& text, const Translations& translations)
{
    QJsonObject body{{QStringLiteral("Translation"), translationObject(translations, QStringLiteral("Success"))}};
    // A null string leaves the member out; an empty one is still sent as an empty text.
    if (!text.isNull())
        body.insert(QStringLiteral("Text"), text);
    sendToCurrent(QStringLiteral("translation.hypothesis"), false, body);
}

void FakeSpeechService::sendTranslationPhrase(const QString& text, const Translations& translations,
                                              const QString& translationStatus)
{
    // Recognition is reported as successful whatever the translation's status, so a test can
    // script a failed translation of recognised speech.
    sendToCurrent(QStringLiteral("translation.phrase"), true,
                  QJsonObject{{QStringLiteral("RecognitionStatus"), QStringLiteral("Success")},
                              {QStringLiteral("Text"), text},
                              {QStringLiteral("Translation"), translationObject(translations, translationStatus)}});
}

void FakeSpeechService::endTurn()
{
    onServiceThread([&] {
        if (Connection* c = state_->current())
            endTurnOf(c);
    });
}

void FakeSpeechService::closeConnection(int code, const QString& reason)
{
    onServiceThread([&] {
        Connection* c = state_->current();
        if (!c)
            return;
        // Only the close frame, whatever the turn: the service ends connections at its limits
        // without a word about the turn.
        c->closing = true;
        // Closing is a handshake that needs the client's answer, so the socket can stay open for a
        // while; the flag set before it already keeps later scripts and audio away.
        c->socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    });
}

void FakeSpeechService::ignoreAudio()
{
    onServiceThread([&] {
        // The connection remains the current one, so the test can go on sending results while the
        // client's audio goes unheard.
        if (Connection* c = state_->current())
            c->deaf = true;
    });
}

void FakeSpeechService::refuseNextUpgrades(int count, int httpStatus)
{
    // A new call replaces what is left of an earlier count; it does not add to it.
    std::lock_guard lock(mutex_);
    refuseCount_ = count;
    refuseNextStatus_ = httpStatus;
}

void FakeSpeechService::arm(Connection* c, const FaultPlan& plan)
{
    c->fault = plan;
    c->audioUntilFault = plan.afterAudioMessages;
    // Neither trigger was given, so the fault plays now, before the caller goes on.
    if (plan.afterAudioMessages < 0 && plan.afterMs < 0) {
        applyFault(c);
        return;
    }
    if (plan.afterMs >= 0) {
        // With both triggers set, whichever comes first plays the fault, and applyFault disarms
        // the other. The timer belongs to the socket and cannot outlive it.
        c->faultTimer = new QTimer(c->socket);
        c->faultTimer->setSingleShot(true);
        QObject::connect(c->faultTimer, &QTimer::timeout, context_, [this, c] {
            applyFault(c);
            changed();
        });
        c->faultTimer->start(plan.afterMs);
    }
}

void FakeSpeechService::applyFault(Connection* c)
{
    if (!c->fault)
        return;
    // Takes the plan out before acting on it, so a fault plays once even if the second trigger or
    // the closing socket leads back here.
    const FaultPlan plan = *std::exchange(c->fault, std::nullopt);
    if (c->faultTimer)
        c->faultTimer->stop();
    switch (plan.fault) {
    case Fault::Close:
        c->closing = true;
        c->socket->close(static_cast<QWebSocketProtocol::CloseCode>(plan.closeCode));
        break;
    // Uses the raw descriptor, and must set the option before abort() closes the socket, as it
    // only affects the close itself.
    case Fault::Reset:
        // With a zero linger time, closing the socket sends RST rather than FIN.
        if (c->descriptor >= 0) {
            const linger reset{1, 0};
            ::setsockopt(static_cast<int>(c->descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        c->closing = true;
        c->socket->abort();
        break;
    // The TCP connection stays up, but audio is ignored and nothing is sent. Since it is mute,
    // current() no longer returns it.
    case Fault::Stall:
        c->deaf = true;
        c->mute = true;
        break;
    }
}

// Arms the current connection first and keeps the remainder for those to come: a count of 3 gives
// one to the open connection and two to later ones. If the open one is already armed, it keeps its
// fault and all 3 wait. A negative count has no end, and 0 just drops the waiting plan.
void FakeSpeechService::failConnections(const FaultPlan& plan)
{
    onServiceThread([&] {
        FaultPlan rest = plan;
        Connection* c = state_->current();
        if (c && !c->fault && rest.connections != 0) {
            arm(c, plan);
            if (rest.connections > 0)
                --rest.connections;
        }
        if (rest.connections != 0)
            state_->plan = rest;
        else
            state_->plan.reset();
    });
}

void FakeSpeechService::resetConnection()
{
    failConnections(FaultPlan{Fault::Reset, 0, -1, -1, 1});
}

void FakeSpeechService::stallConnection()
{
    failConnections(FaultPlan{Fault::Stall, 0, -1, -1, 1});
}

// Drops the current connection without a close frame. Unlike resetConnection it sets no linger
// option, leaves a waiting plan as it is, and does nothing when no connection is usable.
void FakeSpeechService::abortConnection()
{
    onServiceThread([&] {
        if (Connection* c = state_->current()) {
            c->closing = true;
            c->socket->abort();
        }
    });
}

namespace {

// Writes everything to a non-blocking socket, waiting while the kernel's buffer is full; false
// once the peer has stopped taking it (closed, reset) or after a while without progress.
bool writeFully(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // The kernel may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL
        // turns a write to a closed peer into an error; otherwise SIGPIPE would end the test
        // program.
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Reached when the buffer is full. Each wait lasts up to 5 seconds and begins anew after
        // any progress, so a slow reader is served and a stuck one is given up.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

// The header of an unmasked frame from the service.
QByteArray frameHeader(int opCode, bool final, qint64 length)
{
    QByteArray h;
    h.append(static_cast<char>((final ? 0x80 : 0) | opCode));
    // Lengths up to 125 fit the second byte; 126 and 127 announce 2 or 8 length bytes, high byte
    // first. So 300 becomes 126, 01, 2C, and 70000 becomes 127 followed by 00 00 00 00 00 01 11
    // 70.
    if (length < 126) {
        h.append(static_cast<char>(length));
    } else if (length <= 0xffff) {
        h.append(static_cast<char>(126));
        h.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
    } else {
        h.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            h.append(static_cast<char>((length >> shift) & 0xff));
    }
    return h;
}

} // namespace

// Writes one message of exactly `bytes` bytes, head and tail included, as frames straight to the
// socket. It builds at most 64 KiB at a time, so a huge message never has to be held whole. The
// service thread is busy until the client has taken it or writeFully gives up.
void FakeSpeechService::sendLargeMessage(qint64 bytes, bool binary, qint64 frameBytes)
{
    onServiceThread([&] {
        Connection* c = state_->current();
        if (!c || c->descriptor < 0)
            return;
        // What the socket still holds goes first, so that the frames written past it stay whole.
        c->socket->flush();
        // The length is given explicitly because the literal starts with a zero byte: 2 length
        // bytes plus 13 of headers make 15.
        const QByteArray head =
            binary ? QByteArray("\0\x0dPath: audio\r\n", 15)
                   : QStringLiteral("Path: speech.hypothesis\r\nX-RequestId: %1\r\n\r\n{\"Text\":\"")
                         .arg(c->turnId.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128) : c->turnId)
                         .toLatin1();
        const QByteArray tail = binary ? QByteArray() : QByteArray("\"}");
        const char fill = binary ? '\0' : 'a';
        // Without a frame size the whole message is one frame. With 150000 bytes in frames of
        // 65536 there are three, the last of 18928.
        const qint64 frame = frameBytes > 0 ? frameBytes : bytes;
        QByteArray chunk;
        for (qint64 at = 0; at < bytes;) {
            const qint64 length = std::min(frame, bytes - at);
            // Only the first frame names the type; later ones are continuations (0), and the final
            // bit is set on the frame that reaches `bytes`.
            const int opCode = at > 0 ? 0x0 : binary ? 0x2 : 0x1;
            const QByteArray header = frameHeader(opCode, at + length == bytes, length);
            if (!writeFully(static_cast<int>(c->descriptor), header.constData(), header.size()))
                return;
            for (const qint64 end = at + length; at < end;) {
                chunk.fill(fill, std::min<qint64>(64 * 1024, end - at));
                // The message's first and last bytes, where this piece holds them.
                for (qint64 i = at; i < std::min<qint64>(head.size(), at + chunk.size()); ++i)
                    chunk[i - at] = head[i];
                // `i` is a position in the whole message, so the tail lands correctly even when it
                // is split between two pieces or frames. For a binary message the tail is empty
                // and the loop does not run.
                for (qint64 i = std::max(at, bytes - tail.size()); i < at + chunk.size(); ++i)
                    chunk[i - at] = tail[i - (bytes - tail.size())];
                if (!writeFully(static_cast<int>(c->descriptor), chunk.constData(), chunk.size()))
                    return;
                at += chunk.size();
            }
        }
    });
}

QList<FakeSpeechService::Upgrade> FakeSpeechService::upgrades() const { return locked(upgrades_); }
int FakeSpeechService::openConnections() const { return locked(openConnections_); }
QByteArray FakeSpeechService::receivedPcm() const { return locked(pcm_); }
qsizetype FakeSpeechService::receivedPcmSize() const
{
    // Reads the size under the lock without copying the samples, which suits a condition that is
    // polled during a long recording.
    std::lock_guard lock(mutex_);
    return pcm_.size();
}
QList<int> FakeSpeechService::audioPayloadSizes() const { return locked(payloadSizes_); }
QStringList FakeSpeechService::clientPaths() const { return locked(clientPaths_); }
int FakeSpeechService::endOfAudioCount() const { return locked(endOfAudio_); }
qsizetype FakeSpeechService::ignoredAudioBytes() const { return locked(ignoredAudioBytes_); }
QStringList FakeSpeechService::problems() const { return locked(problems_); }
QList<QJsonObject> FakeSpeechService::telemetry() const
{
    std::lock_guard lock(mutex_);
    QList<QJsonObject> copy;
    for (const QJsonObject& body : telemetry_)
        copy.append(QJsonDocument(body).object()); // storage of its own, see `locked`
    return copy;
}

// Checks the condition before the deadline, so one that came true during the last wait still
// counts, and a time-out of 0 checks it exactly once.
bool FakeSpeechService::waitUntil(const std::function<bool()>& condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Locked only after the condition has run, since conditions call the accessors above,
        // which lock the same mutex. A change between the check and the wait would go unnoticed,
        // so each wait is limited to 20 ms.
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
    return true;
}
