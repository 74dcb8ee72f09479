/*
 * Holds the settings from which a recogniser is built. Region and endpoint base are fixed at
 * construction and need no lock; token, language and limits can change and are copied in and out
 * under the mutex. Recognisers read these values once, in their constructors, so a later change
 * affects only recognisers made afterwards.
 */
#include "platform/speech/SPXSpeechConfiguration.h"

#include "platform/speech/SpeechError.h"

namespace qm {

SPXSpeechConfiguration::SPXSpeechConfiguration(const QString& authorizationToken, const QString& region,
                                               const QString& endpointBase)
    : region_(region.trimmed()), endpointBase_(endpointBase.trimmed()), token_(authorizationToken)
{
    // Only the test uses the trimmed token; the stored one keeps its surrounding spaces. Region
    // and base are stored trimmed, so a region of blanks fails the next check.
    if (authorizationToken.trimmed().isEmpty())
        throw SpeechError(QStringLiteral("invalid argument: the authorization token is empty"));
    if (region_.isEmpty())
        throw SpeechError(QStringLiteral("invalid argument: the region is empty"));
}

QString SPXSpeechConfiguration::authorizationToken() const
{
    std::lock_guard lock(mutex_);
    return token_;
}

void SPXSpeechConfiguration::setAuthorizationToken(const QString& token)
{
    std::lock_guard lock(mutex_);
    token_ = token;
}

QString SPXSpeechConfiguration::speechRecognitionLanguage() const
{
    std::lock_guard lock(mutex_);
    return language_;
}

void SPXSpeechConfiguration::setSpeechRecognitionLanguage(const QString& language)
{
    std::lock_guard lock(mutex_);
    language_ = language;
}

SpeechConnectionLimits SPXSpeechConfiguration::connectionLimits() const
{
    std::lock_guard lock(mutex_);
    return limits_;
}

void SPXSpeechConfiguration::setConnectionLimits(const SpeechConnectionLimits& limits)
{
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

} // namespace qm
