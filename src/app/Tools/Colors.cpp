/*
 * Builds colours from numbers, hex text and fixed palette entries, and turns them back into style
 * sheet text. Hex text loses its prefix, has its short form expanded, is parsed as a signed 64-bit
 * number and then takes the same path as a numeric colour, which keeps the low 24 bits and clamps
 * the opacity.
 */
#include "app/Tools/Colors.h"

#include <limits>

namespace {
double clampOpacity(double opacity)
{
    if (!(opacity > 0)) // below zero, and NaN
        return 0;
    return opacity > 1 ? 1 : opacity;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads an optional sign and one or more hex digits, nothing else, within the signed 64-bit range.
std::optional<qint64> parseSignedHex(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // The magnitude may reach 2^63 for a negative number.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return std::nullopt;
        // Tests for overflow before multiplying, as the product itself could wrap. For a positive
        // number ending in F the magnitude so far may be at most 2^59 - 1, so 7FFFFFFFFFFFFFFF
        // passes, while 8000000000000000 passes only with a minus sign.
        if (magnitude > (limit - quint64(d)) / 16)
            return std::nullopt;
        magnitude = magnitude * 16 + quint64(d);
    }
    // For "-1" the result has all bits set, so its low 24 bits give white.
    if (negative)
        return qint64(~magnitude + 1); // two's complement, also right for 2^63
    return qint64(magnitude);
}

QColor named(int r, int g, int b)
{
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), 1.0f);
}
} // namespace

QColor colorFromHex(qint64 value, double opacity)
{
    // Each channel is one byte: 0x19CFAE splits into 25, 207 and 174.
    const auto bits = quint64(value);
    const int r = int((bits >> 16) & 0xFF);
    const int g = int((bits >> 8) & 0xFF);
    const int b = int(bits & 0xFF);
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), float(clampOpacity(opacity)));
}

std::optional<QColor> colorFromHexString(const QString& text, double opacity)
{
    QString rest = text;
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        rest.remove(QLatin1String("0x"), Qt::CaseInsensitive);
    else if (rest.startsWith(QLatin1Char('#')))
        rest.remove(QLatin1Char('#'));
    // The short form doubles each digit, so "f0a" becomes "ff00aa". This must follow the prefix
    // removal, or "#" would count as a character.
    if (rest.size() == 3) {
        QString doubled;
        for (QChar c : rest)
            doubled += QString(2, c);
        rest = doubled;
    }
    if (rest.isEmpty())
        return std::nullopt;
    const std::optional<qint64> value = parseSignedHex(rest);
    if (!value)
        return std::nullopt;
    return colorFromHex(*value, opacity);
}

// Each function keeps its colour in a local static, so it is built on the first call and the
// returned reference stays valid.
#define QM_NAMED_COLOR(fn, r, g, b)      \
    const QColor& fn()                   \
    {                                    \
        static const QColor c = named(r, g, b); \
        return c;                        \
    }

QM_NAMED_COLOR(themeColor, 25, 207, 174)
QM_NAMED_COLOR(themeLightColor, 215, 242, 242)
QM_NAMED_COLOR(themeMediumColor, 101, 214, 196)
QM_NAMED_COLOR(textDarkColor, 51, 51, 51)
QM_NAMED_COLOR(textGrayColor, 102, 102, 102)
QM_NAMED_COLOR(textLightGrayColor, 178, 178, 178)
QM_NAMED_COLOR(backgroundLightGrayColor, 249, 249, 249)
QM_NAMED_COLOR(pageBackgroundColor, 238, 242, 243)
QM_NAMED_COLOR(panelBackgroundColor, 242, 250, 248)

#undef QM_NAMED_COLOR

QString styleColor(const QColor& color)
{
    // The hex form carries no opacity, so it serves opaque colours only. The theme colour at
    // opacity 0.5 becomes "rgba(25, 207, 174, 0.500)".
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}
