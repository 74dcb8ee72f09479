/*
 * Turns the service's translation messages into partial and final results that carry both the
 * recognised text and its translations. The endpoint is built from the source language and the
 * targets at construction, so targets added to the configuration later do not reach this
 * recogniser. During a session the base class delivers messages on the client thread, and the
 * message path decides which handler list is called.
 */
#include "platform/speech/SPXTranslationRecognizer.h"

#include "platform/speech/SpeechError.h"

#include <QJsonArray>

namespace qm {

namespace {

QUrl endpointFor(const SPXSpeechTranslationConfiguration& config)
{
    const QString language = config.speechRecognitionLanguage();
    if (language.trimmed().isEmpty())
        throw SpeechError(QStringLiteral("invalid argument: the recognition language is not set"));
    QStringList targets = config.targetLanguages();
    // Works on a copy, so the configuration keeps its blank entries. Targets "en" and " " leave
    // just "en"; a lone " " leaves none and throws.
    targets.removeIf([](const QString& t) { return t.trimmed().isEmpty(); });
    if (targets.isEmpty())
        throw SpeechError(QStringLiteral("invalid argument: no target language for the translation"));
    return SpeechProtocol::translationEndpoint(config.region(), config.endpointBase(), language, targets);
}

// The translations of a result, when the service made them.
QHash<QString, QString> translationsOf(const QJsonObject& body)
{
    // Stays empty when the "Translation" object is missing, since a missing value reads as an
    // empty object whose status is not "Success". A language listed twice keeps its last text.
    QHash<QString, QString> map;
    const QJsonObject translation = body.value(QStringLiteral("Translation")).toObject();
    if (translation.value(QStringLiteral("TranslationStatus")).toString() != QLatin1String("Success"))
        return map;
    for (const QJsonValue& item : translation.value(QStringLiteral("Translations")).toArray()) {
        const QJsonObject entry = item.toObject();
        map.insert(entry.value(QStringLiteral("Language")).toString(), entry.value(QStringLiteral("Text")).toString());
    }
    return map;
}

} // namespace

SPXTranslationRecognizer::SPXTranslationRecognizer(const SPXSpeechTranslationConfiguration& translationConfiguration,
                                                   const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration)
    : SPXRecognizer(translationConfiguration.authorizationToken(), audioConfiguration,
                    endpointFor(translationConfiguration),
                    translationConfiguration.connectionLimits())
{
}

SPXTranslationRecognizer::~SPXTranslationRecognizer()
{
    // Joins the client thread while the handler lists and the override of `handleServiceMessage`
    // still exist.
    stop();
}

void SPXTranslationRecognizer::addRecognizedEventHandler(ResultHandler handler)
{
    add(recognized_, std::move(handler));
}

void SPXTranslationRecognizer::addRecognizingEventHandler(ResultHandler handler)
{
    add(recognizing_, std::move(handler));
}

void SPXTranslationRecognizer::handleServiceMessage(const SpeechProtocol::ServiceMessage& message)
{
    SPXTranslationRecognitionResult result;
    if (message.path == QLatin1String("translation.hypothesis")) {
        result.reason = SPXResultReason::TranslatingSpeech;
        if (message.body.contains(QStringLiteral("Text")))
            result.text = message.body.value(QStringLiteral("Text")).toString();
        // A partial result is raised even when it has no translations yet.
        result.translations = translationsOf(message.body);
        raise(recognizing_, result);
    } else if (message.path == QLatin1String("translation.phrase")) {
        const QString status = message.body.value(QStringLiteral("RecognitionStatus")).toString();
        if (status == QLatin1String("EndOfDictation"))
            return;
        // This is the status of the recognition, not of the translation: when only the translation
        // failed, the result is still TranslatedSpeech, with its text and an empty map. With any
        // other status but the one above, the result goes out as NoMatch without text.
        if (status == QLatin1String("Success")) {
            result.reason = SPXResultReason::TranslatedSpeech;
            result.text = message.body.value(QStringLiteral("Text")).toString();
            result.translations = translationsOf(message.body);
        }
        raise(recognized_, result);
    }
}

} // namespace qm
