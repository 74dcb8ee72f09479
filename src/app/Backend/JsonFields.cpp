/*
 * Turns single JSON members into strings or 64-bit integers under two rule sets, one forgiving and
 * one strict. The readers return an empty optional when a value does not fit, and doubles on their
 * way to an integer pass through one shared range check. The functions that fill a field look the
 * key up first and write only on success, so a missing key, which QJsonObject gives as undefined,
 * leaves the caller's value alone.
 */
#include "app/Backend/JsonFields.h"

#include <QLocale>

#include <cmath>

namespace {

// Doubles beyond this cannot be held in a qint64.
constexpr double kInt64Limit = 9223372036854775808.0;

std::optional<qint64> wholePart(double d)
{
    // The upper bound is exclusive because 2^63 itself overflows, while -2^63 still fits. NaN and
    // infinities must go too, since casting them is undefined.
    if (!std::isfinite(d) || d >= kInt64Limit || d < -kInt64Limit)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
}

} // namespace

std::optional<QString> JsonFields::looseString(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Below 2^53 whole doubles are exact, so 5.0 becomes "5"; others, such as 1.5, take the
        // shortest text that reads back as the same double.
        if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

std::optional<qint64> JsonFields::looseInteger(const QJsonValue& value)
{
    if (value.isDouble())
        return wholePart(value.toDouble());
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Integer parsing goes first to keep digits beyond 2^53 exact; "12.9" fails it and becomes
        // 12 through the double.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const double d = text.toDouble(&ok);
        if (ok)
            return wholePart(d);
    }
    return std::nullopt;
}

std::optional<QString> JsonFields::codedString(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

std::optional<qint64> JsonFields::codedInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != std::trunc(d))
        return std::nullopt;
    return wholePart(d);
}

void JsonFields::take(const QJsonObject& object, const QString& key, std::optional<QString>& field)
{
    if (auto s = looseString(object.value(key)))
        field = *s;
}

void JsonFields::take(const QJsonObject& object, const QString& key, qint64& field)
{
    if (auto n = looseInteger(object.value(key)))
        field = *n;
}

bool JsonFields::require(const QJsonObject& object, const QString& key, QString& field)
{
    const auto value = codedString(object.value(key));
    if (value)
        field = *value;
    return value.has_value();
}

bool JsonFields::require(const QJsonObject& object, const QString& key, qint64& field)
{
    const auto value = codedInteger(object.value(key));
    if (value)
        field = *value;
    return value.has_value();
}
