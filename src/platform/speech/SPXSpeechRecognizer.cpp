/*
 * Turns the service's recognition messages into partial and final result events. The constructor
 * takes token, endpoint and limits from the configuration, and the base class then runs the
 * session and passes each message to the handler below, which picks the event by message path.
 */
#include "platform/speech/SPXSpeechRecognizer.h"

#include "platform/speech/SpeechError.h"

namespace qm {

namespace {

// Runs while the base class's arguments are evaluated, so a missing language throws before any
// part of the recogniser exists.
QUrl endpointFor(const SPXSpeechConfiguration& config)
{
    const QString language = config.speechRecognitionLanguage();
    if (language.trimmed().isEmpty())
        throw SpeechError(QStringLiteral("invalid argument: the recognition language is not set"));
    return SpeechProtocol::recognitionEndpoint(config.region(), config.endpointBase(), language);
}

} // namespace

SPXSpeechRecognizer::SPXSpeechRecognizer(const SPXSpeechConfiguration& speechConfiguration,
                                         const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration)
    : SPXRecognizer(speechConfiguration.authorizationToken(), audioConfiguration, endpointFor(speechConfiguration),
                    speechConfiguration.connectionLimits())
{
}

SPXSpeechRecognizer::~SPXSpeechRecognizer()
{
    // Must happen here and not only in the base destructor: by then the handler lists and this
    // class's override are gone.
    stop();
}

void SPXSpeechRecognizer::addRecognizedEventHandler(ResultHandler handler)
{
    add(recognized_, std::move(handler));
}

void SPXSpeechRecognizer::addRecognizingEventHandler(ResultHandler handler)
{
    add(recognizing_, std::move(handler));
}

// Messages with other paths are ignored and raise nothing.
void SPXSpeechRecognizer::handleServiceMessage(const SpeechProtocol::ServiceMessage& message)
{
    SPXSpeechRecognitionResult result;
    if (message.path == QLatin1String("speech.hypothesis")) {
        result.reason = SPXResultReason::RecognizingSpeech;
        result.text = message.body.value(QStringLiteral("Text")).toString();
        raise(recognizing_, result);
    } else if (message.path == QLatin1String("speech.phrase")) {
        const QString status = message.body.value(QStringLiteral("RecognitionStatus")).toString();
        // Marks the end of the dictation and carries no result, so no event is raised.
        if (status == QLatin1String("EndOfDictation"))
            return;
        if (status == QLatin1String("Success")) {
            result.reason = SPXResultReason::RecognizedSpeech;
            result.text = message.body.value(QStringLiteral("DisplayText")).toString();
        }
        // Statuses other than "Success" arrive here too, with the default reason NoMatch and a
        // null text.
        raise(recognized_, result);
    }
}

} // namespace qm
