#pragma once

#include "app/Engine/GuardedCallback.h"
#include "app/Engine/RecorderControl.h"
#include "platform/dispatch/Executor.h"
#include "platform/speech/SPXAudioConfiguration.h"
#include "platform/speech/SPXPushAudioInputStream.h"
#include "platform/speech/SPXSpeechConfiguration.h"
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SPXTranslationRecognizer.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// Turns the interview's audio into text through the speech service: continuous recognition in one
// language (method 0) or continuous translation into one target language (any other method).
// Frames come in through `pushAudio` on the capture thread; results, translations and errors go
// out through the callbacks, always on the main queue.
//
// A tool exists only behind the std::shared_ptr that `create` returns: the recogniser's handlers
// reach it through a weak reference, so a result that arrives after the owner let go is dropped.
//
// The SDK objects, the token and the callbacks are guarded: the capture thread, the recogniser's
// client thread and the main thread may use the tool at once.
class SpeechRecognitionTool : public std::enable_shared_from_this<SpeechRecognitionTool> {
public:
    using TextCallback = GuardedCallback<void(const QString& text)>;
    // What ended a recognition, so that its owner can say so.
    enum class ErrorKind {
        Setup,          // the recogniser could not be made or started
        Authentication, // the service refused the token
        Service,        // the service could not be reached or kept, even after reconnecting, or failed
    };
    using ErrorCallback = GuardedCallback<void(const QString& text, ErrorKind kind)>;
    using TranslationCallback = GuardedCallback<void(const QString& text, const QString& translation)>;

    struct Collaborators {
        qm::Executor* mainQueue = nullptr;   // where callbacks run; default the application's main queue
        RecorderControl* recorder = nullptr; // stopped by `stopRecognition`; default `defaultRecorder()`
        std::optional<QString> endpointBase; // default the "speech/endpointBase" setting
        std::optional<qm::SpeechConnectionLimits> connectionLimits; // default the client's own
    };

    static std::shared_ptr<SpeechRecognitionTool> create(const QString& token, const QString& region);
    static std::shared_ptr<SpeechRecognitionTool> create(const QString& token, const QString& region,
                                                         Collaborators collaborators);
    ~SpeechRecognitionTool();
    SpeechRecognitionTool(const SpeechRecognitionTool&) = delete;
    SpeechRecognitionTool& operator=(const SpeechRecognitionTool&) = delete;

    // The recorder a tool stops when none was given to it: the one set here, otherwise the shared
    // `QMRecorderManager`.
    static void setDefaultRecorder(RecorderControl* recorder);
    static RecorderControl* defaultRecorder();

    // The name of the interview's audio file, kept here for the owner (main thread only).
    QString audiofileName;
    // True while a recognition takes audio; the owner sets it after a start, `stopRecognition` clears it.
    std::atomic<bool> isRecognizing{false};
    // 0: recognition; anything else: translation. Set by the owner before a start.
    std::atomic<int> method{1};

    TextCallback onResultCallback;
    TextCallback onIntermediateResultCallback;
    ErrorCallback onErrorCallback;
    TranslationCallback onTranslationIntermediateCallback;
    TranslationCallback onTranslationResultCallback;

    std::optional<QString> token() const;
    std::optional<QString> region() const;
    std::shared_ptr<qm::SPXSpeechConfiguration> speechConfig() const;
    std::shared_ptr<qm::SPXAudioConfiguration> audioConfig() const;
    std::shared_ptr<qm::SPXSpeechRecognizer> recognizer() const;
    std::shared_ptr<qm::SPXTranslationRecognizer> translationRecognizer() const;
    std::shared_ptr<qm::SPXPushAudioInputStream> pushStream() const;

    void startRecognition(const QString& language);
    void startTranslation(const QString& from, const QString& to);
    // One frame of 16 kHz, 16-bit mono PCM, from any thread; dropped when no stream is open.
    void pushAudio(const QByteArray& frame);
    // A new token for the recognition in progress (its next connection).
    void updateToken(const QString& newToken);
    // Ends the recognition and the recording. Once it returns, no frame reaches the stream and no
    // handler of the released recognisers is running.
    void stopRecognition();

private:
    SpeechRecognitionTool(const QString& token, const QString& region, Collaborators collaborators);

    RecorderControl* recorder() const;
    void reportSetupFailure(const QString& logPrefix, const QString& callbackPrefix, const QString& description);
    // The canceled handler both recognisers carry.
    std::function<void(const qm::SPXCancellationDetails&)> cancellationHandler();

    qm::Executor& mainQueue_;
    RecorderControl* const recorder_;
    const QString endpointBase_;
    const qm::SpeechConnectionLimits connectionLimits_;

    mutable std::mutex mutex_;
    QString token_;
    const QString region_;
    std::shared_ptr<qm::SPXSpeechConfiguration> speechConfig_;
    std::shared_ptr<qm::SPXAudioConfiguration> audioConfig_;
    std::shared_ptr<qm::SPXSpeechRecognizer> recognizer_;
    std::shared_ptr<qm::SPXTranslationRecognizer> translationRecognizer_;
    std::shared_ptr<qm::SPXPushAudioInputStream> pushStream_;
};
