/*
 * Reads typed fields out of a JSON object and gathers failures in one flag, ok_, instead of
 * stopping at the first. The typed readers look a key up through required or present, check its
 * type, and on a mismatch clear ok_ and return a placeholder. Nothing here sets ok_ back to true,
 * so a caller can read its fields in any order and test ok() once at the end.
 */
#include "app/Store/KeyedJson.h"

std::optional<QJsonValue> KeyedJson::required(const char* key)
{
    const auto it = object_.constFind(QLatin1String(key));
    // A key that holds null is found here and fails later, in the caller's type check.
    if (it == object_.constEnd()) {
        ok_ = false;
        return std::nullopt;
    }
    return it.value();
}

std::optional<QJsonValue> KeyedJson::present(const char* key) const
{
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

std::optional<qint64> KeyedJson::wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger falls back to its default when the number is not a whole 64-bit value: two
    // different defaults tell that case apart.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // 2.5 gives 0 and then 1 and is refused; 7 gives 7 both times.
    if (a != b)
        return std::nullopt;
    return a;
}

QString KeyedJson::text(const char* key)
{
    const auto value = required(key);
    if (value && value->isString())
        return value->toString();
    ok_ = false;
    return {};
}

double KeyedJson::real(const char* key)
{
    const auto value = required(key);
    if (value && value->isDouble())
        return value->toDouble();
    ok_ = false;
    return 0;
}

qint64 KeyedJson::integer(const char* key)
{
    const auto value = required(key);
    if (value)
        if (const auto number = wholeNumber(*value))
            return *number;
    ok_ = false;
    return 0;
}

bool KeyedJson::flag(const char* key)
{
    const auto value = required(key);
    if (value && value->isBool())
        return value->toBool();
    ok_ = false;
    return false;
}

std::optional<qint64> KeyedJson::optionalInteger(const char* key)
{
    const auto value = present(key);
    // Absence leaves ok_ alone, while a fraction such as 2.5 clears it below.
    if (!value)
        return std::nullopt;
    const auto number = wholeNumber(*value);
    if (!number)
        ok_ = false;
    return number;
}

std::optional<QString> KeyedJson::optionalText(const char* key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        ok_ = false;
        return std::nullopt;
    }
    return value->toString();
}

std::optional<QStringList> KeyedJson::optionalTextList(const char* key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isArray()) {
        ok_ = false;
        return std::nullopt;
    }
    QStringList list;
    for (const QJsonValue& element : value->toArray()) {
        // One element that is not a string fails the whole list; an empty array comes back as an
        // empty list, not as absent.
        if (!element.isString()) {
            ok_ = false;
            return std::nullopt;
        }
        list.append(element.toString());
    }
    return list;
}
