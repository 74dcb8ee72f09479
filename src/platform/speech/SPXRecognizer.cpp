/*
 * Runs one recognition session on a worker thread. Starting checks the state and the endpoint,
 * bundles the callbacks and posts a job that creates the connection and starts it; stopping posts
 * the connection's deletion to the same worker before ending it. The token, the observer and the
 * handler lists are guarded by one mutex, while `worker_` and `connection_` are not. A non-null
 * `worker_` marks a started recognition.
 */
#include "platform/speech/SPXRecognizer.h"

#include "platform/speech/SpeechError.h"
#include "platform/speech/SpeechServiceConnection.h"


namespace qm {

SPXRecognizer::SPXRecognizer(const QString& token, const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration,
                             QUrl endpoint, SpeechConnectionLimits limits)
    : audio_(audioConfiguration), endpoint_(std::move(endpoint)), limits_(std::move(limits)), token_(token)
{
    // Starting and stopping both dereference `audio_` without a check, so a null one is refused
    // here.
    if (!audio_)
        throw SpeechError(QStringLiteral("invalid argument: no audio configuration"));
}

SPXRecognizer::~SPXRecognizer()
{
    // Does nothing when the derived destructor has already stopped the session, as `worker_` is
    // then null.
    stop();
}

QString SPXRecognizer::authorizationToken() const
{
    std::lock_guard lock(mutex_);
    return token_;
}

void SPXRecognizer::setAuthorizationToken(const QString& token)
{
    std::lock_guard lock(mutex_);
    token_ = token;
}

void SPXRecognizer::addCanceledEventHandler(CanceledHandler handler)
{
    add(canceledHandlers_, std::move(handler));
}

void SPXRecognizer::setAudioSentObserver(std::function<void(qint64 bytes)> observer)
{
    std::lock_guard lock(mutex_);
    audioSent_ = std::move(observer);
}

void SPXRecognizer::startContinuousRecognition()
{
    // Both checks come before the worker exists, so a refused start leaves the recogniser as it
    // was.
    if (worker_)
        throw SpeechError(QStringLiteral("invalid state: the recognition has already started"));
    if (const QString problem = SpeechProtocol::endpointProblem(endpoint_); !problem.isEmpty())
        throw SpeechError(problem);

    SpeechServiceConnection::Callbacks callbacks;
    // Reads the token at the time of the call, so one set after the start is seen by the next
    // call.
    callbacks.token = [this] { return authorizationToken(); };
    callbacks.message = [this](const SpeechProtocol::ServiceMessage& message) { handleServiceMessage(message); };
    callbacks.canceled = [this](const SPXCancellationDetails& details) { raise(canceledHandlers_, details); };
    {
        // The session keeps this copy; an observer set later does not reach it.
        std::lock_guard lock(mutex_);
        callbacks.audioSent = audioSent_;
    }

    worker_ = std::make_unique<SpeechWorkerThread>(QStringLiteral("speech.client"));
    worker_->post([this, callbacks = std::move(callbacks)]() mutable {
        connection_ = new SpeechServiceConnection(*worker_, endpoint_, audio_->stream(), limits_, std::move(callbacks));
        connection_->start();
    });
}

void SPXRecognizer::stop()
{
    if (!worker_)
        return;
    if (worker_->isCurrent()) {
        // Released from one of its own handlers: end the session now, and let the connection go
        // once the handler has returned into it.
        connection_->shutdown(false);
        // Captures the pointer by value, because `connection_` is cleared below and the recogniser
        // may be gone when this runs.
        worker_->post([c = connection_] { delete c; });
    } else {
        // No wake-up may queue work for the connection behind its deletion.
        audio_->stream()->setReaderWakeup({});
        worker_->post([this] {
            connection_->shutdown();
            delete connection_;
        });
    }
    worker_->stop();
    worker_.reset();
    connection_ = nullptr;
}

} // namespace qm
