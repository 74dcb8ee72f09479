/*
 * Turns a transcript row into a JSON object and back, singly or in lists. encode and decode are
 * two halves of one format: a key or type changed in one must change in the other, or rows fail to
 * read or lose values. decode runs the fields through one KeyedJson, whose failure flag decides at
 * the end whether the row is returned.
 */
#include "app/Store/QMTranslationHistoryDetailsModel.h"

#include "app/Store/KeyedJson.h"

QJsonObject QMTranslationHistoryDetailsModel::encode() const
{
    QJsonObject o;
    // An absent value writes no key, which decode reads back as absent.
    auto optional = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), QJsonValue(*value));
    };
    o.insert(QLatin1String("time"), time);
    o.insert(QLatin1String("timeStr"), timeStr);
    o.insert(QLatin1String("sourceText"), sourceText);
    o.insert(QLatin1String("resultText"), resultText);
    o.insert(QLatin1String("sourceColor"), sourceColor);
    o.insert(QLatin1String("resultColor"), resultColor);
    optional("tagArea", tagArea);
    optional("start", start);
    optional("end", end);
    // Kept apart from the helper because a QStringList has to become a JSON array first.
    if (images)
        o.insert(QLatin1String("images"), QJsonArray::fromStringList(*images));
    o.insert(QLatin1String("font"), font);
    o.insert(QLatin1String("isPIP"), isPIP);
    o.insert(QLatin1String("isComment"), isComment);
    o.insert(QLatin1String("commentList"), TranslationHistoryDetailsCommnetModel::encodeList(commentList));
    optional("segId", segId);
    optional("isShowIndex", isShowIndex);
    o.insert(QLatin1String("index"), index);
    o.insert(QLatin1String("surperIndex"), surperIndex);
    o.insert(QLatin1String("isCollect"), isCollect);
    o.insert(QLatin1String("isMine"), isMine);
    o.insert(QLatin1String("isOne"), isOne);
    o.insert(QLatin1String("streamID"), streamID);
    return o;
}

std::optional<QMTranslationHistoryDetailsModel> QMTranslationHistoryDetailsModel::decode(const QJsonObject& object)
{
    KeyedJson r(object);
    // Passing the time in skips the member's default, so the clock is not read for a row being
    // restored.
    QMTranslationHistoryDetailsModel m(r.text("time"));
    m.timeStr = r.real("timeStr");
    m.sourceText = r.text("sourceText");
    m.resultText = r.text("resultText");
    m.sourceColor = r.text("sourceColor");
    m.resultColor = r.text("resultColor");
    m.tagArea = r.optionalInteger("tagArea");
    m.start = r.optionalInteger("start");
    // Assigned even when the key is missing: the default of 0 would otherwise stay, and an absent
    // end would come back as 0.
    m.end = r.optionalInteger("end");
    m.images = r.optionalTextList("images");
    m.font = r.integer("font");
    m.isPIP = r.flag("isPIP");
    m.isComment = r.flag("isComment");
    m.commentList = r.objectList<TranslationHistoryDetailsCommnetModel>("commentList");
    m.segId = r.optionalInteger("segId");
    m.isShowIndex = r.optionalText("isShowIndex");
    m.index = r.integer("index");
    m.surperIndex = r.integer("surperIndex");
    m.isCollect = r.flag("isCollect");
    m.isMine = r.flag("isMine");
    m.isOne = r.flag("isOne");
    m.streamID = r.integer("streamID");
    // After a failure some fields hold placeholders such as 0 or empty text, so the row is dropped
    // whole.
    if (!r.ok())
        return std::nullopt;
    return m;
}

QJsonArray QMTranslationHistoryDetailsModel::encodeList(const QList<QMTranslationHistoryDetailsModel>& list)
{
    return KeyedJson::toArray(list);
}

std::optional<QList<QMTranslationHistoryDetailsModel>> QMTranslationHistoryDetailsModel::decodeList(
    const QJsonValue& value)
{
    return KeyedJson::objectArray<QMTranslationHistoryDetailsModel>(value);
}
