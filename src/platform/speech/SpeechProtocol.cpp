/*
 * Builds the messages and URLs the client sends and reads what the service returns. Text and audio
 * messages share the same header lines but are framed differently, and incoming text is split into
 * headers and a JSON object, with a flag telling whether it can be used. Endpoints for both kinds
 * of recogniser go through one helper, and the tick functions turn service times into byte
 * positions in the audio stream. Nothing here keeps state between calls.
 */
#include "platform/speech/SpeechProtocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUrlQuery>
#include <QUuid>
#include <QtEndian>
#include <cmath>

namespace qm {

namespace {

// Without a base, region "westus" and service "stt" give a secure host that starts with
// "westus.stt". With one, only its scheme, host and port are taken and any path or query in it is
// dropped; a base without a port yields -1, which leaves the port unset.
QUrl endpoint(const QString& region, const QString& base, const QString& service, const QString& path,
              const QUrlQuery& query)
{
    QUrl url;
    if (base.isEmpty()) {
        url.setScheme(QStringLiteral("wss"));
        url.setHost(region + QLatin1Char('.') + service + QStringLiteral(".speech.microsoft.com"));
    } else {
        const QUrl b(base);
        url.setScheme(b.scheme());
        url.setHost(b.host());
        url.setPort(b.port());
    }
    url.setPath(path);
    url.setQuery(query);
    return url;
}

// Writes the low `bytes` bytes of `v`, lowest first: 16000 (0x3E80) in two bytes becomes 80 3E.
// `bytes` must not exceed 4, as a wider shift of a 32-bit value is undefined.
void appendLe(QByteArray& out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

QString SpeechProtocol::newId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString SpeechProtocol::timestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString SpeechProtocol::textMessage(const QString& path, const QString& requestId, const QByteArray& jsonBody)
{
    // All three values are filled in by one call, so a "%1" inside one of them is not replaced in
    // turn. The body is appended afterwards for the same reason.
    return QStringLiteral("Path: %1\r\nX-RequestId: %2\r\nX-Timestamp: %3\r\nContent-Type: application/json\r\n\r\n")
               .arg(path, requestId, timestamp())
           + QString::fromUtf8(jsonBody);
}

QByteArray SpeechProtocol::audioMessage(const QString& requestId, const QByteArray& payload)
{
    const QByteArray header = QStringLiteral("Path: audio\r\nX-RequestId: %1\r\nX-Timestamp: %2\r\nContent-Type: audio/x-wav\r\n")
                                  .arg(requestId, timestamp())
                                  .toLatin1();
    QByteArray message;
    message.reserve(2 + header.size() + payload.size());
    // The length counts the header lines with their last line break, but neither these two bytes
    // nor the payload. A header of 130 bytes gives 00 82. No empty line follows, since the length
    // already tells where the payload begins.
    message.append(static_cast<char>((header.size() >> 8) & 0xff));
    message.append(static_cast<char>(header.size() & 0xff));
    message.append(header);
    message.append(payload);
    return message;
}

// The fields add up to `wavHeaderSize`, 44 bytes. For 16 kHz mono with 16-bit samples, the rate is
// 16000, the bytes per second 32000 and the block alignment 2.
QByteArray SpeechProtocol::wavHeader(const SPXAudioStreamFormat& format)
{
    QByteArray h;
    h.reserve(wavHeaderSize);
    h.append("RIFF");
    appendLe(h, 0, 4); // the length of an open-ended stream is not known
    h.append("WAVEfmt ");
    // Size of the format fields that follow, up to the bits per sample: 2 + 2 + 4 + 4 + 2 + 2.
    appendLe(h, 16, 4);
    appendLe(h, 1, 2); // PCM
    appendLe(h, static_cast<quint32>(format.channels()), 2);
    appendLe(h, static_cast<quint32>(format.samplesPerSecond()), 4);
    appendLe(h, static_cast<quint32>(format.bytesPerSecond()), 4);
    appendLe(h, static_cast<quint32>(format.blockAlign()), 2);
    appendLe(h, static_cast<quint32>(format.bitsPerSample()), 2);
    h.append("data");
    appendLe(h, 0, 4);
    return h;
}

QByteArray SpeechProtocol::speechConfigBody()
{
    // The same version goes into both the system and the device entry, with a fallback so that
    // neither is empty.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("1.0.0");
    const QJsonObject context{
        {QStringLiteral("system"), QJsonObject{{QStringLiteral("version"), version}}},
        {QStringLiteral("os"), QJsonObject{{QStringLiteral("platform"), QStringLiteral("Linux")},
                                           {QStringLiteral("name"), QSysInfo::productType()},
                                           {QStringLiteral("version"), QSysInfo::kernelVersion()}}},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("manufacturer"), QStringLiteral("Quillmate")},
                                               {QStringLiteral("model"), QSysInfo::currentCpuArchitecture()},
                                               {QStringLiteral("version"), version}}},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("context"), context}}).toJson(QJsonDocument::Compact);
}

// `valid` is set only at the end, so every early return yields a message that is not valid. One
// with a broken body still carries its path and request id, so callers must check the flag rather
// than the path.
SpeechProtocol::ServiceMessage SpeechProtocol::parseServiceMessage(const QString& message)
{
    ServiceMessage parsed;
    if (message.size() > maxServiceMessageSize)
        return parsed;
    // Without an empty line the whole message counts as headers and the body is empty; otherwise
    // the body starts after the four separator characters.
    const qsizetype split = message.indexOf(QStringLiteral("\r\n\r\n"));
    const QString head = split < 0 ? message : message.left(split);
    const QString body = split < 0 ? QString() : message.mid(split + 4);
    for (const QString& line : head.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Skips lines with no colon or with nothing before it. Only the first colon separates, so
        // a value may contain more of them.
        if (colon <= 0)
            continue;
        const QString name = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        // Names match in any letter case, and a repeated header replaces the earlier one.
        if (name == QLatin1String("path")) {
            parsed.pathAsSent = value;
            parsed.path = value.toLower();
        }
        else if (name == QLatin1String("x-requestid"))
            parsed.requestId = value;
    }
    if (parsed.path.isEmpty())
        return parsed;
    // A blank body is allowed and leaves an empty object. A JSON array or text that does not parse
    // makes the message not valid.
    if (!body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
        if (!doc.isObject())
            return parsed;
        parsed.body = doc.object();
    }
    parsed.valid = true;
    return parsed;
}

QUrl SpeechProtocol::recognitionEndpoint(const QString& region, const QString& base, const QString& language)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("language"), language);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("simple"));
    return endpoint(region, base, QStringLiteral("stt"),
                    QStringLiteral("/speech/recognition/conversation/cognitiveservices/v1"), query);
}

QUrl SpeechProtocol::translationEndpoint(const QString& region, const QString& base, const QString& from,
                                         const QStringList& to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), from);
    // The parameter is repeated for each target, in list order: "en" and "de" give to=en&to=de.
    for (const QString& language : to)
        query.addQueryItem(QStringLiteral("to"), language);
    return endpoint(region, base, QStringLiteral("s2s"), QStringLiteral("/speech/translation/cognitiveservices/v1"),
                    query);
}

QString SpeechProtocol::endpointProblem(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return QStringLiteral("unsupported endpoint scheme \"%1\" (expected ws or wss)").arg(url.scheme());
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("invalid endpoint URL \"%1\"").arg(url.toString());
    return {};
}

qint64 SpeechProtocol::ticks(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double t = value.toDouble();
    if (!(t > 0)) // NaN included
        return 0;
    // Capping before rounding keeps the result within range, and 2^53 is exact as a double. Below
    // the cap, 15346249.999999998 becomes 15346250.
    if (t >= static_cast<double>(maxTicks))
        return maxTicks;
    return std::llround(t);
}

qint64 SpeechProtocol::bytesForTicks(qint64 ticks, const SPXAudioStreamFormat& format)
{
    if (ticks <= 0)
        return 0;
    // Whole seconds and the rest apart, so that no product can overflow.
    const qint64 perSecond = format.bytesPerSecond();
    // At 32000 bytes per second, 15346250 ticks give 32000 for the whole second plus 17108 for the
    // other 5346250 ticks, 49108 in all.
    const qint64 bytes = ticks / ticksPerSecond * perSecond + ticks % ticksPerSecond * perSecond / ticksPerSecond;
    // Rounds down so that a position never falls inside a sample frame: with 2-byte frames, 1000
    // ticks come to 3 bytes and return 2. The format's block alignment must not be zero.
    return bytes - bytes % format.blockAlign();
}

} // namespace qm
