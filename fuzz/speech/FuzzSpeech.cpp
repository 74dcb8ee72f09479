// A recognition session against a local service that says what the input says: text messages
// (header lines and JSON bodies for every path the client reads, or any text at all) and binary
// messages, between pushes of audio and the end of the audio. The recogniser (speech, or speech
// with translation) is the application's own client, on its own thread, over a real WebSocket.
//
// After each message the service sends a marker hypothesis, and the client must report it (or
// have cancelled, or have ended the session): it never stops answering. Throughout, no turn
// carries more audio than was pushed, no audio message is larger than the protocol allows, and
// once cancelled the client reports nothing more. Crashes, sanitizer reports and runaway memory
// end the run on their own.

#include "platform/speech/SPXAudioConfiguration.h"
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SPXTranslationRecognizer.h"
#include "platform/speech/SpeechConnectionLimits.h"
#include "platform/speech/SpeechProtocol.h"
#include "platform/speech/SpeechWorkerThread.h"
#include "shared/SpeechServiceInput.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace qm;

namespace {

// Generous: the client runs under the sanitizers on a shared machine.
constexpr auto kPatience = std::chrono::seconds(20);
const QString kMarker = QStringLiteral("\u0001marker ");

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_speech: %s\n", what);
    std::abort();
}

// Shared between a thread that records and one that waits.
template <typename T> class Watched {
public:
    template <typename F> void update(F&& change)
    {
        {
            std::lock_guard lock(mutex_);
            change(value_);
        }
        changed_.notify_all();
    }
    template <typename F> auto read(F&& look) const
    {
        std::lock_guard lock(mutex_);
        return look(value_);
    }
    template <typename F> bool waitUntil(F&& holds, std::chrono::milliseconds patience = kPatience) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return holds(value_); });
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        value_ = T{};
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    T value_{};
};

QString textMessage(const QString& path, const QString& requestId, const QByteArray& body)
{
    return QStringLiteral("X-RequestId: %1\r\nPath: %2\r\nContent-Type: application/json; charset=utf-8\r\n\r\n")
               .arg(requestId, path)
        + QString::fromUtf8(body);
}

// The service, on a thread of its own so that it answers while the fuzzer waits for the client or
// releases it. It records the audio of each turn and, like the real service, answers the end of
// the audio with the end of speech and of the turn.
class Service {
public:
    struct Seen {
        int connections = 0;         // accepted so far
        bool configured = false;     // the current connection has sent speech.config
        bool clientClosed = false;   // the current connection has ended
        qint64 largestTurn = 0;      // PCM bytes of the largest turn
        bool oversizedMessage = false;
    };

    Service()
        : worker_(QStringLiteral("fuzz.service"))
    {
        worker_.postAndWait([this] {
            server_ = new QWebSocketServer(QStringLiteral("fuzz"), QWebSocketServer::NonSecureMode);
            tcp_ = new QTcpServer;
            if (!tcp_->listen(QHostAddress::LocalHost, 0))
                fail("the service cannot listen");
            port_ = tcp_->serverPort();
            // Without Nagle's delay: a message and its marker go out at once instead of the
            // marker waiting for the client's delayed acknowledgement.
            QObject::connect(tcp_, &QTcpServer::newConnection, tcp_, [this] {
                while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
                    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    server_->handleConnection(socket);
                }
            });
            QObject::connect(server_, &QWebSocketServer::newConnection, server_, [this] {
                while (QWebSocket* socket = server_->nextPendingConnection())
                    accept(socket);
            });
        });
    }

    QString base() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }
    Watched<Seen>& seen() { return seen_; }

    // Between inputs: the last connection goes, and so does what it saw.
    void reset()
    {
        worker_.postAndWait([this] {
            drop();
            turnBytes_.clear();
            seen_.reset();
        });
    }
    void sendText(const QString& text)
    {
        worker_.post([this, text] {
            if (open())
                socket_->sendTextMessage(text);
        });
    }
    // The service ends the connection with a close frame.
    void close(int code)
    {
        worker_.post([this, code] {
            if (open())
                socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code), QStringLiteral("closed by the fuzzer"));
        });
    }
    void sendBinary(const QByteArray& bytes)
    {
        worker_.post([this, bytes] {
            if (open())
                socket_->sendBinaryMessage(bytes);
        });
    }

private:
    bool open() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

    void drop()
    {
        if (!socket_)
            return;
        socket_->disconnect();
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }

    void accept(QWebSocket* socket)
    {
        drop();
        socket_ = socket;
        seen_.update([](Seen& s) {
            ++s.connections;
            s.configured = s.clientClosed = false;
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
            if (text.contains(QLatin1String("Path: speech.config")))
                seen_.update([](Seen& s) { s.configured = true; });
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray& message) { audio(message); });
        QObject::connect(socket, &QWebSocket::disconnected, socket,
                         [this] { seen_.update([](Seen& s) { s.clientClosed = true; }); });
    }

    void audio(const QByteArray& message)
    {
        if (message.size() < 2)
            return;
        const int headerSize = (static_cast<quint8>(message[0]) << 8) | static_cast<quint8>(message[1]);
        const QString header = QString::fromLatin1(message.mid(2, headerSize));
        QString requestId;
        for (const QString& line : header.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1String("X-RequestId:")))
                requestId = line.mid(12).trimmed();
        }
        QByteArray payload = message.mid(2 + headerSize);
        if (payload.size() > SpeechProtocol::maxAudioPayload)
            seen_.update([](Seen& s) { s.oversizedMessage = true; });
        if (payload.isEmpty()) {
            // The end of the audio: the service ends speech and the turn.
            const qint64 ticks = turnBytes_.value(requestId) * SpeechProtocol::ticksPerSecond / 32000;
            if (!open())
                return;
            socket_->sendTextMessage(textMessage(QStringLiteral("speech.endDetected"), requestId,
                                                 QByteArray("{\"Offset\":") + QByteArray::number(ticks) + "}"));
            socket_->sendTextMessage(textMessage(QStringLiteral("turn.end"), requestId, QByteArray()));
            return;
        }
        if (!turnBytes_.contains(requestId) && payload.startsWith("RIFF"))
            payload.remove(0, SpeechProtocol::wavHeaderSize);
        const qint64 bytes = turnBytes_[requestId] += payload.size();
        seen_.update([bytes](Seen& s) { s.largestTurn = std::max(s.largestTurn, bytes); });
    }

    SpeechWorkerThread worker_;
    QTcpServer* tcp_ = nullptr;          // on the worker, as the server; both live as long as the process
    QWebSocketServer* server_ = nullptr;
    QWebSocket* socket_ = nullptr;
    quint16 port_ = 0;
    QHash<QString, qint64> turnBytes_;
    Watched<Seen> seen_;
};

struct Events {
    int marker = -1;        // the newest marker the client reported
    bool canceled = false;
    int afterCancel = 0;    // results reported after the cancellation
};

// Clean closes (the service's connection limits) and error closes.
const int kCloseCodes[] = {1000, 1000, 1001, 1002, 1003, 1007, 1008, 1009, 1011, 4000};
QString path(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? QString::fromLatin1(in.PickValueInArray(fuzz::kServicePaths)) : fuzz::anyText(in);
}

// Audio whose bytes say where they are.
QByteArray frames(int count, qint64 from)
{
    QByteArray pcm(count * 640, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<char>((from + i) * 7);
    return pcm;
}

struct Step {
    enum Kind { Text, Binary, Push, End, Close } kind;
    QByteArray bytes; // Text (UTF-8), Binary
    int number = 0;   // Push: frames; Close: the close code
};

struct Script {
    bool translate = false;
    int initialFrames = 0;
    std::vector<Step> steps;
};

// Input made by the fuzzer.
Script fromBytes(FuzzedDataProvider& in)
{
    Script script;
    script.translate = in.ConsumeBool();
    script.initialFrames = in.ConsumeIntegralInRange(0, 16);
    while (script.steps.size() < 24 && in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
            script.steps.push_back(
                {Step::Text, textMessage(path(in), SpeechProtocol::newId(),
                                         QJsonDocument(fuzz::serviceBody(in)).toJson(QJsonDocument::Compact))
                                 .toUtf8()});
            break;
        case 2:
            script.steps.push_back({Step::Text, textMessage(path(in), SpeechProtocol::newId(),
                                                            QByteArray::fromStdString(in.ConsumeRandomLengthString(512)))
                                                    .toUtf8()});
            break;
        case 3:
            script.steps.push_back({Step::Text, QByteArray::fromStdString(in.ConsumeRandomLengthString(512))});
            break;
        case 4:
            script.steps.push_back({Step::Binary, QByteArray::fromStdString(in.ConsumeRandomLengthString(512))});
            break;
        case 5:
            script.steps.push_back({Step::Push, {}, in.ConsumeIntegralInRange(1, 32)});
            break;
        case 6:
            script.steps.push_back({Step::End, {}, 0});
            break;
        default:
            script.steps.push_back({Step::Close, {}, in.PickValueInArray(kCloseCodes)});
            break;
        }
    }
    return script;
}

// A readable script (the seeds): after a first line "#script", one step per line:
//   translate            the session translates (before any other step)
//   push N               N frames of 20 ms of audio
//   end                  the end of the audio
//   text MESSAGE         a text message; the characters \r\n in it stand for a line break
//   binary BYTES         a binary message
//   close CODE           the service closes the connection with that code
Script fromScript(const QByteArray& input)
{
    Script script;
    const QList<QByteArray> lines = input.split('\n');
    for (qsizetype i = 1; i < lines.size() && script.steps.size() < 24; ++i) {
        const QByteArray& line = lines[i];
        const QByteArray word = line.left(line.indexOf(' '));
        const QByteArray rest = line.mid(word.size() + 1);
        if (line == "translate")
            script.translate = true;
        else if (word == "push" && script.steps.empty() && script.initialFrames == 0)
            script.initialFrames = std::clamp(rest.toInt(), 0, 64);
        else if (word == "push")
            script.steps.push_back({Step::Push, {}, std::clamp(rest.toInt(), 1, 64)});
        else if (line == "end")
            script.steps.push_back({Step::End, {}, 0});
        else if (word == "text")
            script.steps.push_back({Step::Text, QByteArray(rest).replace("\\r\\n", "\r\n")});
        else if (word == "binary")
            script.steps.push_back({Step::Binary, rest});
        else if (word == "close")
            script.steps.push_back({Step::Close, {}, rest.toInt()});
    }
    return script;
}

Service* gService = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv); // the sockets' threads need the application object
    gService = new Service;            // one port for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FuzzedDataProvider in(data, size);
    const Script script = input.startsWith("#script\n") ? fromScript(input) : fromBytes(in);
    const bool translate = script.translate;
    Service& service = *gService;
    service.reset();

    auto stream = std::make_shared<SPXPushAudioInputStream>();
    qint64 pushed = 0;
    auto push = [&](int count) {
        stream->write(frames(count, pushed));
        pushed += count * 640;
    };
    push(script.initialFrames);

    auto events = std::make_shared<Watched<Events>>();
    auto reported = [events](const QString& text) {
        events->update([&](Events& e) {
            if (e.canceled)
                ++e.afterCancel;
            if (text.startsWith(kMarker))
                e.marker = std::max(e.marker, text.mid(kMarker.size()).toInt());
        });
    };
    auto canceled = [events](const SPXCancellationDetails&) { events->update([](Events& e) { e.canceled = true; }); };

    // The pauses before reconnecting are shortened so that an input with a spell of error closes
    // still runs in a few seconds; the budget of reconnections is the real one.
    SpeechConnectionLimits limits;
    limits.backoff = {std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(80)};

    std::unique_ptr<SPXRecognizer> recognizer;
    const auto audio = std::make_shared<SPXAudioConfiguration>(stream);
    if (translate) {
        SPXSpeechTranslationConfiguration config(QStringLiteral("token"), QStringLiteral("region"), service.base());
        config.setConnectionLimits(limits);
        config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
        config.addTargetLanguage(QStringLiteral("en"));
        auto r = std::make_unique<SPXTranslationRecognizer>(config, audio);
        r->addRecognizingEventHandler([reported](const SPXTranslationRecognitionResult& x) { reported(x.text); });
        r->addRecognizedEventHandler([reported](const SPXTranslationRecognitionResult& x) { reported(x.text); });
        recognizer = std::move(r);
    } else {
        SPXSpeechConfiguration config(QStringLiteral("token"), QStringLiteral("region"), service.base());
        config.setConnectionLimits(limits);
        config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
        auto r = std::make_unique<SPXSpeechRecognizer>(config, audio);
        r->addRecognizingEventHandler([reported](const SPXSpeechRecognitionResult& x) { reported(x.text); });
        r->addRecognizedEventHandler([reported](const SPXSpeechRecognitionResult& x) { reported(x.text); });
        recognizer = std::move(r);
    }
    recognizer->addCanceledEventHandler(canceled);
    recognizer->startContinuousRecognition();
    if (!service.seen().waitUntil([](const Service::Seen& s) { return s.configured; }))
        fail("the client never connected");

    // Polls until `settled` holds; false once `patience` has passed.
    auto settle = [](const auto& settled, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!settled()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    // After any close the client connects again once it has audio to send (a frame is pushed for
    // it; with everything confirmed it has none), after a pause if the close was an error. It may
    // give up instead: after clean closes that confirmed nothing, or a spell of error closes. A
    // session whose audio has ended may also just end.
    auto closeConnection = [&](int code) {
        const auto seen = service.seen().read([](const Service::Seen& s) { return s; });
        if (seen.clientClosed || !seen.configured || events->read([](const Events& e) { return e.canceled; }))
            return;
        service.close(code);
        const bool clean = code == 1000 || code == 1001;
        const bool ended = stream->isClosed();
        if (!ended)
            push(1);
        const auto settled = [&] {
            return events->read([](const Events& e) { return e.canceled; })
                || service.seen().read([&](const Service::Seen& s) { return s.connections > seen.connections && s.configured; });
        };
        if (!settle(settled, ended ? std::chrono::milliseconds(300) : kPatience) && !ended)
            fail(clean ? "after a clean close the client neither connected again nor gave up"
                       : "after an error close the client neither connected again nor gave up");
    };

    const QString hypothesis = translate ? QStringLiteral("translation.hypothesis") : QStringLiteral("speech.hypothesis");
    for (int step = 0; step < static_cast<int>(script.steps.size()); ++step) {
        const Step& next = script.steps[static_cast<size_t>(step)];
        switch (next.kind) {
        case Step::Text:
            service.sendText(QString::fromUtf8(next.bytes));
            break;
        case Step::Binary:
            service.sendBinary(next.bytes);
            break;
        case Step::Push:
            push(next.number);
            continue;
        case Step::End:
            stream->close();
            continue;
        case Step::Close:
            closeConnection(next.number);
            continue;
        }
        // The marker comes after the message on the same connection: once it is reported, the
        // client has handled the message.
        service.sendText(textMessage(
            hypothesis, SpeechProtocol::newId(),
            QJsonDocument(QJsonObject{{"Text", kMarker + QString::number(step)}, {"Offset", 0}, {"Duration", 0}})
                .toJson(QJsonDocument::Compact)));
        // A session that has ended answers no more: the service sees the connection go.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!events->waitUntil([step](const Events& e) { return e.marker >= step || e.canceled; },
                                  std::chrono::milliseconds(5))) {
            if (service.seen().read([](const Service::Seen& s) { return s.clientClosed; }))
                break;
            if (std::chrono::steady_clock::now() > deadline)
                fail("the client stopped answering");
        }
        service.seen().read([pushed](const Service::Seen& s) {
            if (s.largestTurn > pushed)
                fail("a turn carried more audio than was pushed");
            if (s.oversizedMessage)
                fail("an audio message larger than the protocol allows");
            return 0;
        });
    }

    recognizer.reset();
    if (events->read([](const Events& e) { return e.afterCancel; }) > 0)
        fail("results reported after the cancellation");
    return 0;
}
