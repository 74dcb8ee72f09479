#pragma once

#include <QByteArray>
#include <functional>

// What the speech tool needs of the microphone recorder: where captured frames go, and a way to
// stop capture when recognition ends. The shared recorder implements it; tests use their own.
class RecorderControl {
public:
    using FrameSubject = std::function<void(const QByteArray& frame)>;

    virtual ~RecorderControl() = default;
    // Stops capture and closes the interview's audio file.
    virtual void stopRecording() = 0;
    // Where every captured frame goes first, on the capture thread; an empty function clears it.
    virtual void setAudioDataSubject(FrameSubject subject) = 0;
};
