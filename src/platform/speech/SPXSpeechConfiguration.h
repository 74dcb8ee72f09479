#pragma once

#include "platform/speech/SpeechConnectionLimits.h"

#include <QString>
#include <mutex>

namespace qm {

// How to reach the service: an authorisation token and a region, and the recognition language.
// `endpointBase` (scheme, host and port, such as "ws://127.0.0.1:8080") replaces the region's own
// endpoints when it is not empty. Safe to use from several threads.
class SPXSpeechConfiguration {
public:
    SPXSpeechConfiguration(const QString& authorizationToken, const QString& region,
                           const QString& endpointBase = {});
    virtual ~SPXSpeechConfiguration() = default;

    QString authorizationToken() const;
    void setAuthorizationToken(const QString& token);

    QString speechRecognitionLanguage() const;
    void setSpeechRecognitionLanguage(const QString& language);

    // How recognitions made from this configuration reconnect after a failure that may pass.
    SpeechConnectionLimits connectionLimits() const;
    void setConnectionLimits(const SpeechConnectionLimits& limits);

    const QString& region() const { return region_; }
    const QString& endpointBase() const { return endpointBase_; }

protected:
    mutable std::mutex mutex_;

private:
    const QString region_;
    const QString endpointBase_;
    QString token_;
    QString language_;
    SpeechConnectionLimits limits_;
};

} // namespace qm
