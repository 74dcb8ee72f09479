#pragma once

#include "platform/speech/SPXAudioConfiguration.h"
#include "platform/speech/SPXCancellationDetails.h"
#include "platform/speech/SpeechConnectionLimits.h"
#include "platform/speech/SpeechProtocol.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

class SpeechServiceConnection;
class SpeechWorkerThread;

// What the speech and translation recognisers share: the audio input, the authorisation token,
// the cancelled event and the client thread on which the session runs and every event is raised.
// Releasing a recogniser ends its recognition: by the time the destructor returns, its thread has
// stopped and no handler of it is running or will run.
class SPXRecognizer {
public:
    using CanceledHandler = std::function<void(const SPXCancellationDetails&)>;

    virtual ~SPXRecognizer();
    SPXRecognizer(const SPXRecognizer&) = delete;
    SPXRecognizer& operator=(const SPXRecognizer&) = delete;

    // The token for the next connection; a connection already open keeps the one it was made with.
    QString authorizationToken() const;
    void setAuthorizationToken(const QString& token);

    // Starts recognising until the audio stream ends, the recogniser is released or the session is
    // cancelled (the canceled event: the token was refused, or the service could not be reached or
    // kept within the configuration's connection limits). Throws
    // `SpeechError` when the endpoint cannot be used or the recognition already started.
    void startContinuousRecognition();

    void addCanceledEventHandler(CanceledHandler handler);

    // Diagnostics: called on the client thread with the PCM byte count of each audio message right
    // after it was handed to the socket. Set before starting.
    void setAudioSentObserver(std::function<void(qint64 bytes)> observer);

    const QUrl& endpoint() const { return endpoint_; }

protected:
    SPXRecognizer(const QString& token, const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration,
                  QUrl endpoint, SpeechConnectionLimits limits);

    // On the client thread: a service message for the concrete recogniser to turn into events.
    virtual void handleServiceMessage(const SpeechProtocol::ServiceMessage& message) = 0;
    // Ends the session and joins the client thread. Each concrete recogniser calls it first in its
    // destructor, so that no message reaches a half-destroyed object.
    void stop();

    template <typename Handler, typename... Args>
    void raise(const std::vector<Handler>& handlers, const Args&... args)
    {
        std::vector<Handler> copy;
        {
            std::lock_guard lock(mutex_);
            copy = handlers;
        }
        for (const Handler& handler : copy)
            handler(args...);
    }
    template <typename Handler>
    void add(std::vector<Handler>& handlers, Handler handler)
    {
        std::lock_guard lock(mutex_);
        handlers.push_back(std::move(handler));
    }

private:
    std::shared_ptr<SPXAudioConfiguration> audio_;
    const QUrl endpoint_;
    const SpeechConnectionLimits limits_;
    mutable std::mutex mutex_;
    QString token_;
    std::vector<CanceledHandler> canceledHandlers_;
    std::function<void(qint64)> audioSent_;
    std::unique_ptr<SpeechWorkerThread> worker_;
    SpeechServiceConnection* connection_ = nullptr; // lives on the worker; created and deleted there
};

} // namespace qm
