/*
 * Pins down the wire-level rules of a speech service client with GoogleTest: the bytes and URLs it
 * sends, the text messages it accepts, and the conversion of service time offsets into audio byte
 * counts. The protocol tests call static functions with literal input and compare exact results,
 * so a change in header order, query order or rounding shows up here. The remaining tests cover
 * two stateful objects: a configuration that validates on construction, and an audio stream whose
 * writer wakes a reader. The tests share no fixture or state, so they can run in any order.
 */
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SPXSpeechConfiguration.h"
#include "platform/speech/SpeechError.h"
#include "platform/speech/SpeechProtocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace qm;

TEST(SpeechProtocol, WavHeaderDescribes16kHzMonoPcmWithAnOpenLength)
{
    // Multi-byte numbers are little-endian: 0x80 0x3e is 0x3e80 = 16000 samples per second, and
    // 0x00 0x7d is 0x7d00 = 32000 bytes per second (16000 x 2). The RIFF and data sizes stay zero
    // because the length of a live stream is not known when the header is sent.
    const unsigned char expected[44] = {
        'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
        2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0,
    };
    EXPECT_EQ(SpeechProtocol::wavHeader(SPXAudioStreamFormat(16000, 16, 1)),
              QByteArray(reinterpret_cast<const char*>(expected), 44));
}

TEST(SpeechProtocol, AudioMessageIsHeaderLengthHeaderAndPayload)
{
    const QByteArray payload("\x01\x02\x03", 3);
    const QByteArray message = SpeechProtocol::audioMessage(QStringLiteral("0123456789abcdef0123456789abcdef"), payload);
    // The length prefix is big-endian, unlike the WAV fields. Without the casts to quint8, a byte
    // of 0x80 or more would be sign-extended where char is signed and spoil the sum.
    const int headerLength = (static_cast<quint8>(message[0]) << 8) | static_cast<quint8>(message[1]);
    ASSERT_EQ(message.size(), 2 + headerLength + 3);
    const QString header = QString::fromLatin1(message.mid(2, headerLength));
    EXPECT_TRUE(header.startsWith(QStringLiteral("Path: audio\r\nX-RequestId: 0123456789abcdef0123456789abcdef\r\n")));
    EXPECT_TRUE(header.contains(QStringLiteral("\r\nContent-Type: audio/x-wav\r\n")));
    EXPECT_EQ(message.right(3), payload);
}

TEST(SpeechProtocol, EndpointsComeFromTheRegionOrTheConfiguredBase)
{
    // A non-empty base replaces the scheme and host that the region would give, while path and
    // query are still appended: the third case passes both and the base wins. Each translation
    // target becomes its own "to" parameter, in list order.
    const struct {
        QUrl url;
        QString expected;
    } cases[] = {
        {SpeechProtocol::recognitionEndpoint(QStringLiteral("eastasia"), {}, QStringLiteral("zh-CN")),
         QStringLiteral("wss://eastasia.stt.speech.microsoft.com/speech/recognition/conversation/cognitiveservices/v1"
                        "?language=zh-CN&format=simple")},
        {SpeechProtocol::translationEndpoint(QStringLiteral("eastasia"), {}, QStringLiteral("zh-CN"),
                                             {QStringLiteral("en"), QStringLiteral("ja")}),
         QStringLiteral("wss://eastasia.s2s.speech.microsoft.com/speech/translation/cognitiveservices/v1"
                        "?from=zh-CN&to=en&to=ja")},
        {SpeechProtocol::recognitionEndpoint(QStringLiteral("eastasia"), QStringLiteral("ws://127.0.0.1:8080"),
                                             QStringLiteral("en-US")),
         QStringLiteral("ws://127.0.0.1:8080/speech/recognition/conversation/cognitiveservices/v1"
                        "?language=en-US&format=simple")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.url.toString(), c.expected);
        EXPECT_TRUE(SpeechProtocol::endpointProblem(c.url).isEmpty());
    }
    // An http base still yields a URL; it is endpointProblem that turns it down, by returning a
    // non-empty text.
    EXPECT_FALSE(SpeechProtocol::endpointProblem(
                     SpeechProtocol::recognitionEndpoint({}, QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("x")))
                     .isEmpty());
    EXPECT_FALSE(SpeechProtocol::endpointProblem(
                     SpeechProtocol::recognitionEndpoint(QStringLiteral("east asia"), {}, QStringLiteral("x")))
                     .isEmpty());
}

TEST(SpeechProtocol, ServiceMessagesParseWithAndWithoutBody)
{
    // Header names match whatever their case. The path is lower-cased for comparison, and
    // pathAsSent keeps the original spelling.
    const auto phrase = SpeechProtocol::parseServiceMessage(
        QStringLiteral("path: Speech.Phrase\r\nx-requestid: abc\r\n\r\n{\"DisplayText\":\"你好\",\"Offset\":5}"));
    EXPECT_TRUE(phrase.valid);
    EXPECT_EQ(phrase.path, QStringLiteral("speech.phrase"));
    EXPECT_EQ(phrase.pathAsSent, QStringLiteral("Speech.Phrase"));
    EXPECT_EQ(phrase.requestId, QStringLiteral("abc"));
    EXPECT_EQ(phrase.body.value(QStringLiteral("DisplayText")).toString(), QStringLiteral("你好"));

    // Nothing after the blank line is valid and gives an empty object, whereas a body that is
    // present but malformed, or a missing Path, makes the message invalid.
    const auto turnEnd = SpeechProtocol::parseServiceMessage(QStringLiteral("Path: turn.end\r\nX-RequestId: abc\r\n\r\n"));
    EXPECT_TRUE(turnEnd.valid);
    EXPECT_TRUE(turnEnd.body.isEmpty());

    EXPECT_FALSE(SpeechProtocol::parseServiceMessage(QStringLiteral("Path: speech.phrase\r\n\r\n{broken")).valid);
    EXPECT_FALSE(SpeechProtocol::parseServiceMessage(QStringLiteral("X-RequestId: abc\r\n\r\n{}")).valid);
}

TEST(SpeechProtocol, AServiceMessageIsReadUpToTheSizeLimit)
{
    const QString head = QStringLiteral("Path: speech.hypothesis\r\n\r\n{\"Text\":\"");
    // Builds a message of exactly the given size: the head, the filler, and 2 characters for the
    // closing quote and brace. The limit therefore counts headers and body together, and is
    // inclusive.
    const auto hypothesis = [&](qsizetype size) {
        return head + QString(size - head.size() - 2, QLatin1Char('a')) + QStringLiteral("\"}");
    };
    const auto atTheLimit = SpeechProtocol::parseServiceMessage(hypothesis(SpeechProtocol::maxServiceMessageSize));
    EXPECT_TRUE(atTheLimit.valid);
    EXPECT_EQ(atTheLimit.body.value(QStringLiteral("Text")).toString().size(),
              SpeechProtocol::maxServiceMessageSize - head.size() - 2);
    EXPECT_FALSE(SpeechProtocol::parseServiceMessage(hypothesis(SpeechProtocol::maxServiceMessageSize + 1)).valid);
}

TEST(SpeechProtocol, TicksBecomeWholeSampleFrames)
{
    // A tick is 100 ns, so 32000 bytes per second means one byte per 312.5 ticks: 313 ticks reach
    // one byte, which is cut to 0, and 625 make one 2-byte sample. At maxTicks, multiplying by
    // 32000 first would exceed a signed 64-bit integer.
    const SPXAudioStreamFormat format;
    EXPECT_EQ(SpeechProtocol::bytesForTicks(200'000, format), 640); // 20 ms
    EXPECT_EQ(SpeechProtocol::bytesForTicks(313, format), 0);       // a byte's worth: not a whole sample
    EXPECT_EQ(SpeechProtocol::bytesForTicks(625, format), 2);
    EXPECT_EQ(SpeechProtocol::bytesForTicks(-1, format), 0);
    // The largest count read from the service does not overflow.
    EXPECT_EQ(SpeechProtocol::bytesForTicks(SpeechProtocol::maxTicks, format), 28'823'037'615'170);
}

TEST(SpeechProtocol, TicksAreReadAsNumbersAndRounded)
{
    // Fractions round to the nearest tick, with 12.5 going up to 13. Negative values and
    // non-numbers give 0, and huge ones are clamped, since converting an out-of-range double to an
    // integer is undefined in C++.
    const struct {
        const char* json; // the value as the service writes it
        qint64 ticks;
    } cases[] = {
        {"15346250", 15346250},
        {"15346249.999999998", 15346250},
        {"15346250.000000002", 15346250},
        {"12.4", 12},
        {"12.5", 13},
        {"0", 0},
        {"-5e-324", 0},
        {"-3", 0},
        {"\"15346250\"", 0}, // not a number
        {"null", 0},
        {"1e300", SpeechProtocol::maxTicks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The value is wrapped in an array so that the document has a container at its top level,
        // and is then read back as element 0.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + c.json + "]");
        ASSERT_TRUE(doc.isArray());
        EXPECT_EQ(SpeechProtocol::ticks(doc.array().at(0)), c.ticks);
    }
}

TEST(SpeechConfiguration, RefusesAnEmptyTokenOrRegion)
{
    // Blank counts as empty: a region of two spaces throws as well. The token can be replaced
    // later without building a new configuration.
    EXPECT_THROW(SPXSpeechConfiguration(QString(), QStringLiteral("eastasia")), SpeechError);
    EXPECT_THROW(SPXSpeechConfiguration(QStringLiteral("t"), QStringLiteral("  ")), SpeechError);
    SPXSpeechConfiguration config(QStringLiteral("t"), QStringLiteral("eastasia"));
    config.setAuthorizationToken(QStringLiteral("t2"));
    EXPECT_EQ(config.authorizationToken(), QStringLiteral("t2"));
}

TEST(PushAudioInputStream, WakesTheReaderOncePerBatchAndEndsOnce)
{
    SPXPushAudioInputStream stream;
    int wakes = 0;
    stream.write(QByteArray("ab"));
    // Registering the callback while data is already waiting calls it at once; otherwise a reader
    // that arrives late would miss the first batch.
    stream.setReaderWakeup([&] { ++wakes; });
    EXPECT_EQ(wakes, 1); // audio written before the reader came
    stream.write(QByteArray("cd"));
    EXPECT_EQ(wakes, 1);
    // Taking drains everything written so far as one chunk and re-arms the wakeup, so the next
    // write raises the count to 2.
    auto chunk = stream.take();
    EXPECT_EQ(chunk.data, QByteArray("abcd"));
    EXPECT_FALSE(chunk.ended);

    stream.write(QByteArray("ef"));
    // Closing adds no second wake because "ef" is still pending. The later write is dropped and
    // counted, and the end flag arrives with the last data, then is not reported again.
    stream.close();
    stream.write(QByteArray("gh"));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(stream.rejectedWrites(), 1);
    chunk = stream.take();
    EXPECT_EQ(chunk.data, QByteArray("ef"));
    EXPECT_TRUE(chunk.ended);
    EXPECT_FALSE(stream.take().ended);
}
