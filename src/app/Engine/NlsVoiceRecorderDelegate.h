#pragma once

#include <QByteArray>
#include <QString>

// Receives what the microphone recorder captures: the start and stop notices on the main queue,
// every 640-byte frame on the capture thread.
class NlsVoiceRecorderDelegate {
public:
    virtual ~NlsVoiceRecorderDelegate() = default;
    virtual void recorderDidStart() = 0;
    virtual void recorderDidStop() = 0;
    virtual void voiceRecorded(const QByteArray& frame) = 0;
    // The localised description of a capture failure (empty when there is none to tell).
    virtual void voiceDidFail(const QString& error) = 0;
};
