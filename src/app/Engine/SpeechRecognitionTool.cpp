/*
 * Runs one speech session, recognition or translation, and carries its results to the owner. A
 * start builds the configuration, the push stream, the audio configuration and the recogniser in
 * that order, then adds the handlers and starts. Frames go through `pushAudio` into the stream;
 * the handlers post to the main queue, where a weak reference is locked before a callback is
 * called. A `SpeechError` during setup leaves by the same queue. `stopRecognition` first quiets
 * the recorder, then takes the stream and recognisers out of the fields under `mutex_` and
 * releases the recognisers without it.
 */
#include "app/Engine/SpeechRecognitionTool.h"

#include "app/Engine/QMRecorderManager.h"
#include "platform/defaults/AppConfig.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/speech/SPXSpeechTranslationConfiguration.h"
#include "platform/speech/SpeechError.h"

using namespace qm;

namespace {

// Not owned: the recorder set here must outlive its use by the tools, or be replaced by null
// first.
std::atomic<RecorderControl*> g_defaultRecorder{nullptr};

} // namespace

std::shared_ptr<SpeechRecognitionTool> SpeechRecognitionTool::create(const QString& token, const QString& region)
{
    return create(token, region, Collaborators{});
}

std::shared_ptr<SpeechRecognitionTool> SpeechRecognitionTool::create(const QString& token, const QString& region,
                                                                     Collaborators collaborators)
{
    // Not std::make_shared: the constructor is private, so that no tool exists outside a shared_ptr.
    return std::shared_ptr<SpeechRecognitionTool>(new SpeechRecognitionTool(token, region, std::move(collaborators)));
}

// The endpoint setting is read once, here, so a later change of it reaches only tools made
// afterwards. The queue and the recorder are borrowed and must outlive the tool.
SpeechRecognitionTool::SpeechRecognitionTool(const QString& token, const QString& region, Collaborators collaborators)
    : mainQueue_(collaborators.mainQueue ? *collaborators.mainQueue : MainQueue::shared())
    , recorder_(collaborators.recorder)
    , endpointBase_(collaborators.endpointBase ? *collaborators.endpointBase : AppConfig::shared().speechEndpointBase)
    , connectionLimits_(collaborators.connectionLimits.value_or(SpeechConnectionLimits{}))
    , token_(token)
    , region_(region)
{
}

// Runs when the last shared reference goes, so no other owner can be inside a method and the
// fields need no lock. It does not touch the recorder; only `stopRecognition` does.
SpeechRecognitionTool::~SpeechRecognitionTool()
{
    // Releasing the recognisers ends their sessions and joins their threads.
    if (pushStream_)
        pushStream_->close();
    recognizer_.reset();
    translationRecognizer_.reset();
}

void SpeechRecognitionTool::setDefaultRecorder(RecorderControl* recorder)
{
    g_defaultRecorder = recorder;
}

RecorderControl* SpeechRecognitionTool::defaultRecorder()
{
    if (RecorderControl* recorder = g_defaultRecorder.load())
        return recorder;
    // Reached only when no recorder is set, so a test that sets its own never touches the shared
    // one.
    return &QMRecorderManager::shared();
}

RecorderControl* SpeechRecognitionTool::recorder() const
{
    return recorder_ ? recorder_ : defaultRecorder();
}

std::optional<QString> SpeechRecognitionTool::token() const
{
    std::lock_guard lock(mutex_);
    return token_;
}

std::optional<QString> SpeechRecognitionTool::region() const
{
    // Needs no lock, unlike the token: `region_` is const.
    return region_;
}

std::shared_ptr<SPXSpeechConfiguration> SpeechRecognitionTool::speechConfig() const
{
    std::lock_guard lock(mutex_);
    return speechConfig_;
}

std::shared_ptr<SPXAudioConfiguration> SpeechRecognitionTool::audioConfig() const
{
    std::lock_guard lock(mutex_);
    return audioConfig_;
}

std::shared_ptr<SPXSpeechRecognizer> SpeechRecognitionTool::recognizer() const
{
    std::lock_guard lock(mutex_);
    return recognizer_;
}

std::shared_ptr<SPXTranslationRecognizer> SpeechRecognitionTool::translationRecognizer() const
{
    std::lock_guard lock(mutex_);
    return translationRecognizer_;
}

std::shared_ptr<SPXPushAudioInputStream> SpeechRecognitionTool::pushStream() const
{
    std::lock_guard lock(mutex_);
    return pushStream_;
}

// The handler captures the queue by pointer because the tool may be gone when it runs. It locks
// the weak reference only in the queued task: a reference taken on the client thread could become
// the last one, and the destructor would then wait for the very thread it runs on.
std::function<void(const SPXCancellationDetails&)> SpeechRecognitionTool::cancellationHandler()
{
    return [weak = weak_from_this(), main = &mainQueue_](const SPXCancellationDetails& cancellation) {
        const QString details =
            cancellation.errorDetails.isEmpty() ? QStringLiteral("Unknown error") : cancellation.errorDetails;
        // Every code not named below counts as a service failure: `Forbidden` gives
        // `Authentication`, `BadRequest` gives `Setup`, anything else stays `Service`.
        ErrorKind kind = ErrorKind::Service;
        switch (cancellation.errorCode) {
        case SPXCancellationErrorCode::AuthenticationFailure:
        case SPXCancellationErrorCode::Forbidden:
            kind = ErrorKind::Authentication;
            break;
        case SPXCancellationErrorCode::BadRequest:
            kind = ErrorKind::Setup; // the request we made, not the network
            break;
        default:
            break;
        }
        main->async([weak, details, kind] {
            if (auto self = weak.lock())
                self->onErrorCallback(details, kind);
        });
    };
}

void SpeechRecognitionTool::startRecognition(const QString& language)
{
    try {
        const QString token = this->token().value_or(QString());
        auto config = std::make_shared<SPXSpeechConfiguration>(token, region_, endpointBase_);
        config->setConnectionLimits(connectionLimits_);
        {
            std::lock_guard lock(mutex_);
            speechConfig_ = config;
        }
        config->setSpeechRecognitionLanguage(language);
        // Must match the frames given to `pushAudio`: 16000 samples of 2 bytes on 1 channel make
        // 32000 bytes a second, so 100 ms of audio is 3200 bytes.
        const SPXAudioStreamFormat format(16000, 16, 1);
        auto stream = std::make_shared<SPXPushAudioInputStream>(format);
        {
            std::lock_guard lock(mutex_);
            // From here on `pushAudio` finds the stream, so frames captured before the recogniser
            // starts wait in its buffer.
            pushStream_ = stream;
        }
        auto audio = std::make_shared<SPXAudioConfiguration>(stream);
        {
            std::lock_guard lock(mutex_);
            audioConfig_ = audio;
        }
        auto recognizer = std::make_shared<SPXSpeechRecognizer>(*config, audio);
        std::shared_ptr<SPXSpeechRecognizer> previous; // a restart replaces it; released outside the lock
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(recognizer_, recognizer);
        }
        // The old session ends before the new recogniser gets its handlers and starts, so the two
        // never deliver results side by side.
        previous.reset();

        const std::weak_ptr<SpeechRecognitionTool> weak = weak_from_this();
        Executor* main = &mainQueue_;
        recognizer->addRecognizedEventHandler([weak, main](const SPXSpeechRecognitionResult& result) {
            const QString text = result.text;
            if (text.isEmpty())
                return;
            // The text is copied into the task, since the result is only a reference handed to the
            // handler.
            main->async([weak, text] {
                if (auto self = weak.lock())
                    self->onResultCallback(text);
            });
        });
        recognizer->addRecognizingEventHandler([weak, main](const SPXSpeechRecognitionResult& result) {
            const QString text = result.text;
            if (text.isEmpty())
                return;
            main->async([weak, text] {
                if (auto self = weak.lock())
                    self->onIntermediateResultCallback(text);
            });
        });
        // All handlers are added before the start, so that no early result or cancellation goes
        // unheard.
        recognizer->addCanceledEventHandler(cancellationHandler());

        recognizer->startContinuousRecognition();
    } catch (const SpeechError& error) {
        reportSetupFailure(QStringLiteral("[SpeechRecognitionTool] 设置识别器失败："),
                           QStringLiteral("Recognizer setup failed: "), error.description());
    }
}

void SpeechRecognitionTool::startTranslation(const QString& from, const QString& to)
{
    try {
        const QString token = this->token().value_or(QString());
        // Kept local, unlike the configuration of `startRecognition`: `updateToken` reaches a
        // translation through its recogniser alone.
        auto config = std::make_shared<SPXSpeechTranslationConfiguration>(token, region_, endpointBase_);
        config->setConnectionLimits(connectionLimits_);
        config->setSpeechRecognitionLanguage(from);
        config->addTargetLanguage(to);
        auto stream = std::make_shared<SPXPushAudioInputStream>();
        {
            std::lock_guard lock(mutex_);
            pushStream_ = stream;
        }
        auto audio = std::make_shared<SPXAudioConfiguration>(stream);
        {
            std::lock_guard lock(mutex_);
            audioConfig_ = audio;
        }
        auto recognizer = std::make_shared<SPXTranslationRecognizer>(*config, audio);
        std::shared_ptr<SPXTranslationRecognizer> previous; // a restart replaces it; released outside the lock
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(translationRecognizer_, recognizer);
        }
        previous.reset();

        const std::weak_ptr<SpeechRecognitionTool> weak = weak_from_this();
        Executor* main = &mainQueue_;
        recognizer->addRecognizedEventHandler([weak, main, to](const SPXTranslationRecognitionResult& result) {
            const QString text = result.text;
            if (text.isEmpty())
                return;
            // One task carries both callbacks, so the source text comes right before its
            // translation. The lookup needs the exact key: with `to` = "de", a result holding "de"
            // calls both, and one without it calls only `onResultCallback`.
            main->async([weak, text, translations = result.translations, to] {
                auto self = weak.lock();
                if (!self)
                    return;
                self->onResultCallback(text);
                if (const auto found = translations.constFind(to); found != translations.constEnd())
                    self->onTranslationResultCallback(text, found.value());
            });
        });
        recognizer->addRecognizingEventHandler([weak, main, to](const SPXTranslationRecognitionResult& result) {
            // Turns a null text into an empty one. Unlike a final result, a partial one with empty
            // text is still passed on, provided it has a translation for `to`.
            const QString text = result.text.isNull() ? QStringLiteral("") : result.text;
            const auto found = result.translations.constFind(to);
            if (found == result.translations.constEnd())
                return;
            main->async([weak, text, translation = found.value()] {
                if (auto self = weak.lock())
                    self->onTranslationIntermediateCallback(text, translation);
            });
        });
        recognizer->addCanceledEventHandler(cancellationHandler());

        recognizer->startContinuousRecognition();
    } catch (const SpeechError& error) {
        reportSetupFailure(QStringLiteral("[SpeechRecognitionTool] 设置翻译识别器失败："),
                           QStringLiteral("Translation recognizer setup failed: "), error.description());
    }
}

void SpeechRecognitionTool::reportSetupFailure(const QString& logPrefix, const QString& callbackPrefix,
                                               const QString& description)
{
    // Nothing will read the stream of a recogniser that never started: drop it, so that the frames
    // of the rest of the interview do not pile up in it.
    std::shared_ptr<SPXPushAudioInputStream> stream;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock, so a concurrent `pushAudio` either writes before this or
        // finds no stream and drops its frame.
        stream.swap(pushStream_);
    }
    if (stream)
        stream->close();
    // The log line stands outside the weak check, so the failure is logged even when the tool is
    // already gone.
    mainQueue_.async([weak = weak_from_this(), logPrefix, callbackPrefix, description] {
        Log::line(logPrefix + description);
        if (auto self = weak.lock())
            self->onErrorCallback(callbackPrefix + description, ErrorKind::Setup);
    });
}

void SpeechRecognitionTool::pushAudio(const QByteArray& frame)
{
    // Under the lock, so that `stopRecognition` cannot close the stream between the check and the
    // write. The write only appends to the stream's buffer.
    std::lock_guard lock(mutex_);
    if (pushStream_)
        pushStream_->write(frame);
}

void SpeechRecognitionTool::updateToken(const QString& newToken)
{
    Log::line(QStringLiteral("🔄 更新 token"));
    std::lock_guard lock(mutex_);
    // Stored whatever the mode, so the next start uses the new token even if no recogniser exists
    // now.
    token_ = newToken;
    // `method` must agree with the start that was called, since it alone decides which recogniser
    // gets the token. It begins as 1, translation.
    if (method != 0) {
        if (translationRecognizer_)
            translationRecognizer_->setAuthorizationToken(newToken);
    } else {
        if (speechConfig_)
            speechConfig_->setAuthorizationToken(newToken);
        if (recognizer_)
            recognizer_->setAuthorizationToken(newToken);
    }
}

void SpeechRecognitionTool::stopRecognition()
{
    // The exchange lets one caller through: of two calls at once, the first sees true and does the
    // work, the second sees false and returns without waiting for it. Before the owner has set the
    // flag, a call does nothing.
    if (!isRecognizing.exchange(false))
        return;
    Log::line(QStringLiteral("[SpeechRecognitionTool] 停止识别"));

    // Done without holding `mutex_`: a frame in flight on the capture thread needs that lock in
    // `pushAudio`, and a recorder waiting for the frame to finish would never return.
    if (RecorderControl* recorder = this->recorder()) {
        recorder->stopRecording();
        recorder->setAudioDataSubject({});
    }

    std::shared_ptr<SPXPushAudioInputStream> stream;
    std::shared_ptr<SPXSpeechRecognizer> recognizer;
    std::shared_ptr<SPXTranslationRecognizer> translationRecognizer;
    {
        // Closing and clearing under one lock means no frame is written to a closed stream. The
        // recognisers leave the fields here too, so `updateToken` cannot reach one that is ending.
        std::lock_guard lock(mutex_);
        if (pushStream_)
            pushStream_->close(); // ends the audio of the recognition
        stream.swap(pushStream_);
        recognizer.swap(recognizer_);
        translationRecognizer.swap(translationRecognizer_);
    }
    // Released outside the lock: each waits for its client thread to end.
    recognizer.reset();
    translationRecognizer.reset();
}
