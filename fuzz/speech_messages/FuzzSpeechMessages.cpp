// The speech service's messages read in-process, as the client reads each one that its socket
// hands over: the header lines and the body through the message parser; what the connection
// takes from a final result or the end of speech (offsets and durations, as audio bytes); and the
// message through both recognisers, which raise their events here, on the fuzzer's thread. The
// messages are made of header lines (known paths or any text, any spelling of the names, odd
// lines among them) and JSON bodies with the members the client reads, of any value; or of any
// text, or of the bytes of a binary message (header length, header lines, payload) as they read
// as text; some are padded with spaces past the size limit.
//
// Checks: a message past the limit is never read; a well-made message reads back with its path,
// request id and body; a valid message has a path, lower-cased as sent; offsets read as whole
// ticks within range and cover whole sample frames; each recogniser raises at most one event per
// message, a result without a match carries no text, and translations come only with a
// translation result. Crashes and sanitizer reports end the run on their own.
//
// An input that starts with "#messages" is a readable script (the seeds): messages separated by
// lines "--- text", "--- binary" or "--- past the limit"; line ends inside a message are CRLF.

#include "platform/speech/SPXAudioConfiguration.h"
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SPXTranslationRecognizer.h"
#include "platform/speech/SpeechProtocol.h"
#include "shared/SpeechServiceInput.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace qm;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_speech_messages: %s\n", what);
    std::abort();
}

const char* const kPathNames[] = {"Path", "path", "PATH", " Path "};

struct Message {
    QString text;
    // When not 0: the message is `text` padded with spaces to this length, past the limit.
    qsizetype padTo = 0;
    // A well-made message, known to read back as this: path, request id and body.
    bool wellMade = false;
    QString path;
    QString requestId;
    QJsonObject body;
};

// Text that is only read, with nothing known about how.
Message plain(const QString& text)
{
    Message m;
    m.text = text;
    return m;
}

// Header lines with a known path and request id, an odd line or two, and a body.
Message wellMade(FuzzedDataProvider& in)
{
    Message m;
    m.wellMade = true;
    m.path = QString::fromLatin1(in.PickValueInArray(fuzz::kServicePaths));
    m.requestId = QString::fromLatin1(QByteArray::fromStdString(in.ConsumeBytesAsString(16)).toHex());
    QStringList lines{QString::fromLatin1(in.PickValueInArray(kPathNames)) + QStringLiteral(": ") + m.path,
                      QStringLiteral("X-RequestId:") + m.requestId};
    if (in.ConsumeBool())
        lines.insert(in.ConsumeIntegralInRange<qsizetype>(0, lines.size()),
                     QStringLiteral("X-Timestamp: 2026-12-18T10:00:00.000Z"));
    if (in.ConsumeBool())
        lines.append(QStringLiteral("no colon here"));
    if (in.ConsumeBool())
        lines.append(QStringLiteral(": no name"));
    if (in.ConsumeBool())
        m.body = fuzz::serviceBody(in);
    m.text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
    if (!m.body.isEmpty())
        m.text += QString::fromUtf8(QJsonDocument(m.body).toJson(QJsonDocument::Compact));
    return m;
}

// A binary message of the protocol's framing, its bytes as they read as text.
Message binary(FuzzedDataProvider& in)
{
    QByteArray header = QByteArray::fromStdString(in.ConsumeRandomLengthString(128));
    if (in.ConsumeBool())
        header.prepend("Path: " + QByteArray(in.PickValueInArray(fuzz::kServicePaths)) + "\r\n");
    QByteArray bytes;
    bytes.append(static_cast<char>((header.size() >> 8) & 0xff));
    bytes.append(static_cast<char>(header.size() & 0xff));
    bytes.append(header);
    bytes.append(QByteArray::fromStdString(in.ConsumeRandomLengthString(256)));
    return plain(QString::fromUtf8(bytes));
}

// The longest padding past the limit.
constexpr qsizetype kMostPast = 4096;

Message padded(Message m, qsizetype past)
{
    m.padTo = SpeechProtocol::maxServiceMessageSize + past;
    return m;
}

std::vector<Message> fromBytes(FuzzedDataProvider& in)
{
    std::vector<Message> messages;
    bool large = false; // one message past the limit per input: they take a while
    while (messages.size() < 16 && in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0:
        case 1:
        case 2:
            messages.push_back(wellMade(in));
            break;
        case 3: {
            Message m = wellMade(in);
            m.wellMade = false;
            m.text = m.text.left(m.text.indexOf(QStringLiteral("\r\n\r\n")) + 4) + fuzz::anyText(in, 512);
            messages.push_back(m);
            break;
        }
        case 4:
            messages.push_back(plain(fuzz::anyText(in, 512)));
            break;
        case 5:
            messages.push_back(binary(in));
            break;
        default: {
            if (large)
                break;
            large = true;
            const qsizetype past = in.ConsumeIntegralInRange<qsizetype>(1, kMostPast);
            messages.push_back(padded(in.ConsumeBool() ? wellMade(in) : plain(fuzz::anyText(in, 512)), past));
            break;
        }
        }
    }
    return messages;
}

std::vector<Message> fromScript(const QByteArray& input)
{
    std::vector<Message> messages;
    QByteArray kind;
    QList<QByteArray> lines;
    const auto flush = [&] {
        if (kind.isEmpty())
            return;
        const QByteArray bytes = lines.join("\r\n");
        if (kind == "binary") {
            QByteArray message;
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            const QByteArray header = end < 0 ? bytes : bytes.left(end + 2);
            message.append(static_cast<char>((header.size() >> 8) & 0xff));
            message.append(static_cast<char>(header.size() & 0xff));
            message.append(header).append(end < 0 ? QByteArray() : bytes.mid(end + 4));
            messages.push_back(plain(QString::fromUtf8(message)));
        } else if (kind == "past the limit") {
            messages.push_back(padded(plain(QString::fromUtf8(bytes)), 1));
        } else {
            messages.push_back(plain(QString::fromUtf8(bytes)));
        }
        lines.clear();
    };
    for (const QByteArray& line : input.split('\n').mid(1)) {
        if (line.startsWith("--- ")) {
            flush();
            kind = line.mid(4).trimmed();
        } else {
            lines.append(line);
        }
    }
    flush();
    return messages;
}

struct Raised {
    int events = 0;
    bool textWithoutMatch = false;
    bool stray = false; // translations on a result that is not a translation
};

std::unique_ptr<SPXSpeechRecognizer> gSpeech;
std::unique_ptr<SPXTranslationRecognizer> gTranslation;
Raised gRaised;

void note(const SPXSpeechRecognitionResult& r)
{
    ++gRaised.events;
    if (r.reason == SPXResultReason::NoMatch && !r.text.isNull())
        gRaised.textWithoutMatch = true;
}

// A message past the limit, read in place from one buffer of spaces made once: making a new one
// for every message would take far longer than all the rest.
void readPastTheLimit(const Message& m)
{
    static QString spaces(SpeechProtocol::maxServiceMessageSize + kMostPast, QLatin1Char(' '));
    QChar* at = spaces.data();
    const qsizetype n = std::min(m.text.size(), m.padTo);
    std::copy_n(m.text.constData(), n, at);
    const QString message = QString::fromRawData(at, m.padTo);
    const bool valid = SpeechProtocol::parseServiceMessage(message).valid;
    std::fill_n(at, n, QLatin1Char(' '));
    if (valid)
        fail("a message past the size limit was read");
}

void read(const Message& m)
{
    if (m.padTo > 0) {
        readPastTheLimit(m);
        return;
    }
    const SpeechProtocol::ServiceMessage parsed = SpeechProtocol::parseServiceMessage(m.text);
    if (m.wellMade) {
        if (!parsed.valid)
            fail("a well-made message did not read");
        if (parsed.pathAsSent != m.path || parsed.requestId != m.requestId || parsed.body.keys() != m.body.keys())
            fail("a well-made message read back otherwise");
    }
    if (!parsed.valid)
        return;
    if (parsed.path.isEmpty() || parsed.path != parsed.pathAsSent.toLower())
        fail("a valid message without its path, lower-cased");

    // What the connection takes from a final result or the end of speech.
    const qint64 offset = SpeechProtocol::ticks(parsed.body.value(QStringLiteral("Offset")));
    const qint64 duration = SpeechProtocol::ticks(parsed.body.value(QStringLiteral("Duration")));
    if (offset < 0 || offset > SpeechProtocol::maxTicks || duration < 0 || duration > SpeechProtocol::maxTicks)
        fail("ticks out of range");
    const SPXAudioStreamFormat format;
    const qint64 bytes = SpeechProtocol::bytesForTicks(offset + duration, format);
    if (bytes < 0 || bytes % format.blockAlign() != 0)
        fail("ticks that do not cover whole sample frames");

    const auto check = [] {
        if (gRaised.events > 1)
            fail("one message raised several events");
        if (gRaised.textWithoutMatch)
            fail("a result without a match carries text");
        if (gRaised.stray)
            fail("translations on a result that is no translation");
        gRaised = {};
    };
    gSpeech->handleServiceMessage(parsed);
    check();
    gTranslation->handleServiceMessage(parsed);
    check();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The recognisers are never started: they only turn messages into events.
    const auto audio = std::make_shared<SPXAudioConfiguration>(std::make_shared<SPXPushAudioInputStream>());
    SPXSpeechConfiguration speech(QStringLiteral("token"), QStringLiteral("region"));
    speech.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
    gSpeech = std::make_unique<SPXSpeechRecognizer>(speech, audio);
    gSpeech->addRecognizingEventHandler(note);
    gSpeech->addRecognizedEventHandler(note);
    SPXSpeechTranslationConfiguration translation(QStringLiteral("token"), QStringLiteral("region"));
    translation.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
    translation.addTargetLanguage(QStringLiteral("en"));
    gTranslation = std::make_unique<SPXTranslationRecognizer>(translation, audio);
    const auto translated = [](const SPXTranslationRecognitionResult& r) {
        note(r);
        if (!r.translations.isEmpty() && r.reason != SPXResultReason::TranslatingSpeech
            && r.reason != SPXResultReason::TranslatedSpeech)
            gRaised.stray = true;
    };
    gTranslation->addRecognizingEventHandler(translated);
    gTranslation->addRecognizedEventHandler(translated);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FuzzedDataProvider in(data, size);
    for (const Message& m : input.startsWith("#messages\n") ? fromScript(input) : fromBytes(in))
        read(m);
    return 0;
}
