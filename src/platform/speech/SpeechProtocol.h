#pragma once

#include "platform/speech/SPXAudioStreamFormat.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qm {

// The service's message framing and endpoints: text messages are header lines, an empty line and
// a body; binary messages are a 2-byte big-endian header length, the header lines and the payload.
class SpeechProtocol {
public:
    // Most payload bytes one audio message may carry (the WAVE header of a turn's first chunk included).
    static constexpr int maxAudioPayload = 8192;
    static constexpr int wavHeaderSize = 44;
    // Most bytes one message of the service, or one of its frames, may carry. Its largest, a final
    // result with its translations, is a few kilobytes; the socket ends a connection whose message
    // is larger as a protocol error, before reading it, so that no peer can make the client hold
    // what it sends.
    static constexpr qint64 maxServiceMessageSize = 1 << 20;
    // Offsets and durations count units of 100 ns.
    static constexpr qint64 ticksPerSecond = 10'000'000;

    // A UUID without dashes, as connection and request ids are written.
    static QString newId();
    // Now, UTC, ISO 8601 with milliseconds and "Z".
    static QString timestamp();

    static QString textMessage(const QString& path, const QString& requestId, const QByteArray& jsonBody);
    static QByteArray audioMessage(const QString& requestId, const QByteArray& payload);
    // RIFF/WAVE header for PCM of `format` with a data size of 0 (the length is not known).
    static QByteArray wavHeader(const SPXAudioStreamFormat& format);
    // The body of `speech.config`: what system, OS and device the client runs on.
    static QByteArray speechConfigBody();

    struct ServiceMessage {
        bool valid = false;
        QString path;      // lower-cased
        QString pathAsSent; // as the service spelled it ("speech.startDetected")
        QString requestId;
        QJsonObject body;  // empty for a message without a body
    };
    // A message longer than `maxServiceMessageSize` characters is not read: it is not valid.
    static ServiceMessage parseServiceMessage(const QString& message);

    // The endpoints, from the region, or on `base` (scheme, host and port) when it is not empty.
    static QUrl recognitionEndpoint(const QString& region, const QString& base, const QString& language);
    static QUrl translationEndpoint(const QString& region, const QString& base, const QString& from,
                                    const QStringList& to);
    // Empty when `url` can be connected to; otherwise why not.
    static QString endpointProblem(const QUrl& url);

    // An offset or a duration as the service writes it: a JSON number, not always a whole one
    // (15346249.999999998), rounded to the nearest tick. Anything else, a negative number or one
    // that is not finite reads as 0; larger values than `maxTicks` read as `maxTicks`.
    static qint64 ticks(const QJsonValue& value);
    // About 28 years of audio: far beyond any stream, small enough for exact arithmetic.
    static constexpr qint64 maxTicks = qint64(1) << 53;

    // Stream bytes of `format` covered by `ticks`, whole sample frames only.
    static qint64 bytesForTicks(qint64 ticks, const SPXAudioStreamFormat& format);
};

} // namespace qm
