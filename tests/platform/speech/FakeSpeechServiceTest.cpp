// ctest-labels: nonui
// The fake speech service against a client written here message by message: it must take what
// clients of the protocol send, flag what they must not, and speak as the service does.
#include "fakes/speech/FakeSpeechService.h"
#include "fakes/speech/SpeechTestSupport.h"

#include "platform/speech/SpeechProtocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QWebSocket>

using namespace qm;

namespace {

// The id shared by speech.config and the audio of a normal first turn. otherId exists to break
// that match.
const QString turnId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString otherId = QStringLiteral("fedcba9876543210fedcba9876543210");

// The complete context of a speech.config message. Tests remove or replace single parts of it to
// see which ones the service insists on.
QJsonObject fullContext()
{
    return QJsonObject{
        {QStringLiteral("system"), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.2.3")}}},
        {QStringLiteral("os"), QJsonObject{{QStringLiteral("platform"), QStringLiteral("Linux")},
                                           {QStringLiteral("name"), QStringLiteral("debian")},
                                           {QStringLiteral("version"), QStringLiteral("6.1")}}},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("manufacturer"), QStringLiteral("m")},
                                               {QStringLiteral("model"), QStringLiteral("x")},
                                               {QStringLiteral("version"), QStringLiteral("1")}}},
    };
}

QString text(const QString& path, const QString& id, const QJsonObject& body)
{
    return SpeechProtocol::textMessage(path, id, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The id defaults to turnId because the connection's first turn has to carry the same request id
// as speech.config.
QString config(const QJsonObject& context, const QString& id = turnId)
{
    return text(QStringLiteral("speech.config"), id, QJsonObject{{QStringLiteral("context"), context}});
}

// An audio message, with or without its Content-Type header.
QByteArray audio(const QByteArray& payload, bool contentType = true, const QString& id = turnId)
{
    // The text header of a binary message, each line ended by CRLF. An empty payload after it
    // marks the end of the turn's audio.
    QByteArray header = QStringLiteral("Path: audio\r\nX-RequestId: %1\r\nX-Timestamp: %2\r\n")
                            .arg(id, SpeechProtocol::timestamp())
                            .toLatin1();
    if (contentType)
        header += "Content-Type: audio/x-wav\r\n";
    QByteArray message;
    // The header's length goes first as two bytes, high byte first: a header of 300 bytes is
    // announced as 0x01 0x2C. The receiver needs it to find where the payload begins.
    message.append(static_cast<char>(header.size() >> 8));
    message.append(static_cast<char>(header.size() & 0xff));
    return message + header + payload;
}

// Bytes that depend on seed and position: seed 0 starts 0, 5, 10 and seed 1 starts 29, 34, 39. Two
// messages with different seeds therefore cannot be swapped without the comparison noticing.
QByteArray pcm(int bytes, int seed = 0)
{
    QByteArray p(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<char>((seed * 29 + i * 5) & 0xff);
    return p;
}

// The first audio message of a turn begins with a WAV header. The service's receivedPcm() leaves
// that header out, so tests compare against the samples alone.
QByteArray firstAudio(const QByteArray& samples)
{
    return SpeechProtocol::wavHeader(SPXAudioStreamFormat()) + samples;
}

// One client connection on the test's thread, recording what the service says.
class RawClient {
public:
    explicit RawClient(const FakeSpeechService& service)
    {
        // Connected before the socket is opened, so that no message can arrive unrecorded.
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& m) {
            received.append(SpeechProtocol::parseServiceMessage(m));
        });
        QNetworkRequest request(
            QUrl(service.endpointBase() + QStringLiteral("/speech/recognition/conversation/cognitiveservices/v1"
                                                         "?language=zh-CN&format=simple")));
        request.setRawHeader("Authorization", "Bearer t");
        request.setRawHeader("X-ConnectionId", "00112233445566778899aabbccddeeff");
        // Opening returns at once and the handshake goes on in the event loop, so callers use
        // waitConnected() before they send.
        socket_.open(request);
    }
    bool waitConnected()
    {
        return spinUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    // The argument type picks the frame type: QString goes out as a text frame, QByteArray as a
    // binary one. The protocol uses text for JSON and binary for audio.
    void send(const QString& message) { socket_.sendTextMessage(message); }
    void send(const QByteArray& message) { socket_.sendBinaryMessage(message); }
    // Searches everything received so far, so it succeeds at once if the message came before the
    // call.
    bool waitForPath(const QString& path)
    {
        return spinUntil([&] {
            for (const auto& m : received)
                if (m.pathAsSent == path)
                    return true;
            return false;
        });
    }
    QStringList paths() const
    {
        QStringList list;
        for (const auto& m : received)
            list.append(m.pathAsSent);
        return list;
    }
    // Searches from the newest message back. Without a match it returns a shared empty message, so
    // callers can read its body without a check. The reference into the list should not be kept
    // while more messages arrive.
    const SpeechProtocol::ServiceMessage& last(const QString& path) const
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->pathAsSent == path)
                return *it;
        static const SpeechProtocol::ServiceMessage none;
        return none;
    }

    QWebSocket socket_;
    QList<SpeechProtocol::ServiceMessage> received;
};

class FakeSpeechServiceTest : public ::testing::Test {
protected:
    // Declared first, so the application object exists before the service and its sockets.
    QCoreApplication& app = speechTestApp();
    FakeSpeechService service;
};

TEST_F(FakeSpeechServiceTest, TakesWhatClientsOfTheProtocolSendAndFlagsWhatTheyMustNot)
{
    QJsonObject withoutDevice = fullContext();
    // Swaps the device for an audio source description. The table expects this to pass, whereas
    // leaving out the os is a problem.
    withoutDevice.remove(QStringLiteral("device"));
    withoutDevice.insert(QStringLiteral("audio"),
                         QJsonObject{{QStringLiteral("source"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Stream")}}}});
    QJsonObject withoutOs = fullContext();
    withoutOs.remove(QStringLiteral("os"));
    const QString context = text(QStringLiteral("speech.context"), turnId, QJsonObject{{QStringLiteral("phraseDetection"), QJsonObject()}});

    const struct {
        const char* name;
        QList<QVariant> messages; // QString: text, QByteArray: binary
        QString problem;          // empty: none expected
    } cases[] = {
        {"speech.context before the turn's audio",
         {config(fullContext()), context, audio(firstAudio(pcm(640))), audio(pcm(640, 1)), audio({})},
         {}},
        {"speech.config describing the audio source instead of the device",
         {config(withoutDevice), audio(firstAudio(pcm(640))), audio(pcm(640, 1)), audio({})},
         {}},
        {"later audio messages without Content-Type",
         {config(fullContext()), audio(firstAudio(pcm(640))), audio(pcm(640, 1), false), audio({}, false)},
         {}},
        {"a turn's first audio without Content-Type",
         {config(fullContext()), audio(firstAudio(pcm(640)), false), audio(pcm(640, 1)), audio({})},
         QStringLiteral("audio without Content-Type audio/x-wav")},
        {"speech.config without the os",
         {config(withoutOs), audio(firstAudio(pcm(640))), audio(pcm(640, 1)), audio({})},
         QStringLiteral("speech.config without its system and os context")},
        {"speech.config with a request id of its own",
         {config(fullContext(), otherId), audio(firstAudio(pcm(640))), audio(pcm(640, 1)), audio({})},
         QStringLiteral("the connection's first turn does not carry the request id of speech.config")},
        {"speech.context after the turn's audio began",
         {config(fullContext()), audio(firstAudio(pcm(640))), context, audio(pcm(640, 1)), audio({})},
         QStringLiteral("speech.context after its turn's audio")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, since problems, audio and end-of-audio counts add up over a
        // service's life.
        FakeSpeechService fresh;
        RawClient client(fresh);
        ASSERT_TRUE(client.waitConnected());
        for (const QVariant& m : c.messages) {
            // Restores the static type, so that the matching overload of send() is chosen.
            if (m.typeId() == QMetaType::QString)
                client.send(m.toString());
            else
                client.send(m.toByteArray());
        }
        ASSERT_TRUE(spinUntil([&] { return fresh.endOfAudioCount() == 1; }));
        // Holds for the flagged cases too: the fake records a problem but still takes the audio
        // and finishes the turn.
        EXPECT_EQ(fresh.receivedPcm(), pcm(640) + pcm(640, 1));
        ASSERT_TRUE(client.waitForPath(QStringLiteral("turn.end")));
        // The whole list is compared, so one mistake must produce exactly one problem and no
        // follow-up reports.
        if (c.problem.isEmpty())
            EXPECT_TRUE(fresh.problems().isEmpty()) << fresh.problems().join('\n').toStdString();
        else
            EXPECT_EQ(fresh.problems(), QStringList{c.problem});
    }
}

TEST_F(FakeSpeechServiceTest, ConsecutiveResultsCoverTheTurnOneAfterAnother)
{
    for (const bool fractions : {false, true}) {
        SCOPED_TRACE(fractions ? "ticks as fractions" : "whole ticks");
        FakeSpeechService fresh;
        fresh.writeTicksAsFractions(fractions);
        RawClient client(fresh);
        ASSERT_TRUE(client.waitConnected());
        client.send(config(fullContext()));
        client.send(audio(firstAudio(pcm(8000)))); // a quarter of a second
        // A phrase covers the audio received up to that moment, so the bytes must have arrived
        // before it is sent. At 32000 bytes a second, 8000 bytes are 0.25 s, or 2500000 ticks of
        // 100 ns.
        ASSERT_TRUE(spinUntil([&] { return fresh.receivedPcmSize() == 8000; }));
        fresh.sendPhrase(QStringLiteral("one"));
        client.send(audio(pcm(4000, 1))); // an eighth more
        ASSERT_TRUE(spinUntil([&] { return fresh.receivedPcmSize() == 12000; }));
        // The hypothesis and the phrase after it describe the same stretch: they start at 2500000,
        // where the first phrase ended, and last 1250000 ticks for the 4000 new bytes.
        fresh.sendHypothesis(QStringLiteral("tw"));
        fresh.sendPhrase(QStringLiteral("two"));
        client.send(audio({}));
        ASSERT_TRUE(client.waitForPath(QStringLiteral("turn.end")));

        // (path, Offset, Duration) of the results, as the client reads them (rounded).
        QStringList results;
        // Messages without an Offset, such as turn.start and turn.end, are skipped. A missing
        // Duration is written as -1 to tell it from a duration of zero.
        for (const auto& m : client.received) {
            if (!m.body.contains(QStringLiteral("Offset")))
                continue;
            results.append(QStringLiteral("%1 %2 %3").arg(m.pathAsSent)
                               .arg(SpeechProtocol::ticks(m.body.value(QStringLiteral("Offset"))))
                               .arg(m.body.contains(QStringLiteral("Duration"))
                                        ? SpeechProtocol::ticks(m.body.value(QStringLiteral("Duration")))
                                        : -1));
        }
        EXPECT_EQ(results, (QStringList{QStringLiteral("speech.startDetected 0 -1"),
                                        QStringLiteral("speech.phrase 0 2500000"),
                                        QStringLiteral("speech.hypothesis 2500000 1250000"),
                                        QStringLiteral("speech.phrase 2500000 1250000"),
                                        QStringLiteral("speech.endDetected 3750000 -1")}));
        // With fractions, every non-zero tick count is written off the whole number.
        const QJsonValue offset = client.last(QStringLiteral("speech.endDetected")).body.value(QStringLiteral("Offset"));
        // The raw number is compared here, before rounding. speech.endDetected is used because its
        // offset is not zero, while that of speech.startDetected is 0 in both modes.
        EXPECT_EQ(offset.toDouble() != 3750000.0, fractions) << offset.toDouble();
        EXPECT_TRUE(fresh.problems().isEmpty()) << fresh.problems().join('\n').toStdString();
    }
}

TEST_F(FakeSpeechServiceTest, AConnectionLimitCloseIsAPlainCloseFrame)
{
    RawClient client(service);
    ASSERT_TRUE(client.waitConnected());
    client.send(config(fullContext()));
    client.send(audio(firstAudio(pcm(640))));
    // Waiting for the second of the two expected messages makes sure that both have arrived before
    // the close.
    ASSERT_TRUE(client.waitForPath(QStringLiteral("speech.startDetected")));
    service.closeConnection(1000);
    ASSERT_TRUE(spinUntil([&] { return client.socket_.state() == QAbstractSocket::UnconnectedState; }));
    // Code 1000 must reach the client as an ordinary close and not as a lost connection.
    EXPECT_EQ(client.socket_.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // Nothing about the open turn: a client may not take the close for the end of its turn.
    EXPECT_EQ(client.paths(), (QStringList{QStringLiteral("turn.start"), QStringLiteral("speech.startDetected")}));
}

} // namespace
