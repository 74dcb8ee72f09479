// One reply body (the input) read as the backend client reads it, for a success, a refusal, an
// error status and a logout status, on an ordinary path and on the token path; then the envelope,
// its "data" and the members the screens take from it through every reply record's decoder, and
// the body as the model service's reply to a resume upload.
//
// Checks: the log text of a reply never shows a credential (every "token" member, and the token
// reply's "data", read back as the mask); a record the application keeps (user, language,
// interview settings, resume, transcript rows) reads back equal after it is written, as long as
// its numbers fit a JSON number exactly.

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/BaseNetModel.h"
#include "app/Backend/CheckVersionModel.h"
#include "app/Backend/ConsumeDataModel.h"
#include "app/Backend/CountryListModel.h"
#include "app/Backend/HttpDatas.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Backend/LoginUserModel.h"
#include "app/Backend/ModelDecoder.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Backend/UserModel.h"
#include "app/Store/QMTranslationHistoryDetailsModel.h"
#include "platform/log/Masking.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_backend_replies: %s\n", what);
    std::abort();
}

// Every member named `key`, at any depth, holds the mask.
bool masked(const QJsonValue& value, const QString& key)
{
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == key ? it.value() != QJsonValue(qm::Masking::mask()) : !masked(it.value(), key))
                return false;
        }
    } else if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            if (!masked(v, key))
                return false;
        }
    }
    return true;
}

void readEnvelope(const QByteArray& body)
{
    using Outcome = HttpDatas::ReplyReading::Outcome;
    for (const int status : {200, 401, 404, 500}) {
        for (const QString& path : {QStringLiteral("/api/v1/user/info"), QStringLiteral("/api/v1/ai/token")}) {
            const auto reading = HttpDatas::readReply(status, QStringLiteral("status"), path, body);
            if (reading.outcome == Outcome::Success || reading.outcome == Outcome::Refused) {
                if (!reading.json)
                    fail("a reply handed to its caller without its JSON");
            }
            if (reading.resultLog.isEmpty())
                continue;
            const auto shown = JsonText::parse(reading.resultLog.toUtf8());
            if (!shown)
                fail("the logged reply is not JSON");
            if (!masked(*shown, QStringLiteral("token")))
                fail("a token reached the log");
            if (path.endsWith(QLatin1String("/ai/token")) && shown->isObject() && shown->toObject().contains("data")
                && shown->toObject().value("data") != QJsonValue(qm::Masking::mask()))
                fail("the speech token reached the log");
        }
    }
    QString failure;
    if (!HttpDatas::readUploadReply(200, QString(), body, failure) && failure.isEmpty())
        fail("an upload reply refused without a reason");
}

// Whether every number in `value` is a whole number a double holds exactly, or no whole number
// at all: only then can a record read from it survive being written as JSON.
bool numbersFit(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::fabs(d) <= 9007199254740992.0;
    }
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return !ok || std::fabs(d) <= 9007199254740992.0;
    }
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!numbersFit(it.value()))
                return false;
        }
    }
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            if (!numbersFit(v))
                return false;
        }
    }
    return true;
}

template <class T> void roundTrip(const T& record, const char* what)
{
    const auto again = T::decode(record.encode());
    if (!again || !(*again == record)) {
        std::fprintf(stderr, "%s\n", what);
        fail("a kept record reads back different");
    }
}

void decodeRecords(const QJsonValue& value)
{
    // The decoders the replies go through, on any value.
    (void)BaseNetModel::fromJson(value);
    (void)CheckVersionModel::fromJson(value);
    (void)ConsumeDataModel::fromJson(value);
    (void)CountryListModel::fromJson(value);
    (void)LoginUserModel::fromJson(value);
    (void)UserModel::fromJson(value);
    (void)ModelDecoder::decodeList<CountryListModel>(value);
    (void)ModelDecoder::decodeList<ConsumeModel>(value);
    const bool fits = numbersFit(value);

    const UserBaseModel user = UserBaseModel::fromJson(value);
    const AIInterviewModel settings = AIInterviewModel::fromJson(value);
    const LanguageListModel language = LanguageListModel::fromJson(value);
    const UserResumeInfo resume = UserResumeInfo::fromJson(value);
    if (fits) {
        roundTrip(user, "user");
        roundTrip(settings, "interview settings");
        roundTrip(language, "language");
        roundTrip(resume, "resume");
    }
    for (const QJsonValue& element : value.toArray()) {
        const LanguageListModel listed = LanguageListModel::fromJson(element);
        if (fits)
            roundTrip(listed, "listed language");
    }

    if (value.isObject()) {
        if (const auto row = QMTranslationHistoryDetailsModel::decode(value.toObject()))
            roundTrip(*row, "transcript row");
    }
    if (const auto rows = QMTranslationHistoryDetailsModel::decodeList(value)) {
        const auto again = QMTranslationHistoryDetailsModel::decodeList(QMTranslationHistoryDetailsModel::encodeList(*rows));
        if (!again || *again != *rows)
            fail("kept transcript rows read back different");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    readEnvelope(body);

    (void)ModelDecoder::decode<LoginUserModel>(QString::fromUtf8(body));
    const auto json = JsonText::parse(body);
    if (!json)
        return 0;
    decodeRecords(*json);
    const QJsonValue data = json->toObject().value(QStringLiteral("data"));
    decodeRecords(data);
    decodeRecords(data.toObject().value(QStringLiteral("user")));
    decodeRecords(data.toObject().value(QStringLiteral("data")));
    decodeRecords(data.toObject().value(QStringLiteral("user")).toObject().value(QStringLiteral("resume")));
    return 0;
}
