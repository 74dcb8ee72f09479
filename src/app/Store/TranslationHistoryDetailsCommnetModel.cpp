/*
 * Converts comments to and from JSON objects, one at a time or as lists, with the same key
 * spelling on both sides so that an encoded record can be decoded again. Lists go through the
 * shared `KeyedJson` helpers.
 */
#include "app/Store/TranslationHistoryDetailsCommnetModel.h"

#include "app/Store/KeyedJson.h"

QJsonObject TranslationHistoryDetailsCommnetModel::encode() const
{
    QJsonObject o;
    o.insert(QLatin1String("commentText"), commentText);
    o.insert(QLatin1String("timeText"), timeText);
    // An absent value gets no key at all, not a JSON null.
    if (time)
        o.insert(QLatin1String("time"), *time);
    o.insert(QLatin1String("index"), index);
    if (cellIndex)
        o.insert(QLatin1String("cellIndex"), *cellIndex);
    return o;
}

std::optional<TranslationHistoryDetailsCommnetModel> TranslationHistoryDetailsCommnetModel::decode(
    const QJsonObject& object)
{
    // The reader is asked for its verdict once, after the last field, and a partly filled record
    // is dropped if it failed.
    KeyedJson r(object);
    TranslationHistoryDetailsCommnetModel c;
    c.commentText = r.text("commentText");
    c.timeText = r.text("timeText");
    c.time = r.optionalInteger("time");
    c.index = r.integer("index");
    c.cellIndex = r.optionalInteger("cellIndex");
    if (!r.ok())
        return std::nullopt;
    return c;
}

QJsonArray TranslationHistoryDetailsCommnetModel::encodeList(const QList<TranslationHistoryDetailsCommnetModel>& list)
{
    return KeyedJson::toArray(list);
}

std::optional<QList<TranslationHistoryDetailsCommnetModel>> TranslationHistoryDetailsCommnetModel::decodeList(
    const QJsonValue& value)
{
    return KeyedJson::objectArray<TranslationHistoryDetailsCommnetModel>(value);
}
