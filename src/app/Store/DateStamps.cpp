/*
 * Turns moments into text, either as a compact file stamp or in a caller's date pattern. Both go
 * through formatWithPattern, which splits the pattern into runs of one letter and has field write
 * each run. reformatDate first parses the backend's text into a moment with its own offset, then
 * converts it to the wanted zone before formatting; a text that can't be parsed ends as an empty
 * string. File stamps use the C locale, reformatted dates the default one.
 */
#include "app/Store/DateStamps.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace {

QString padded(qint64 value, qsizetype width)
{
    // The width is a minimum: 5 at width 2 gives "05", but 2025 at width 1 stays "2025".
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

QString offsetText(int seconds, bool withColon)
{
    // The sign is taken off first so that division and remainder work on a positive number: -12600
    // seconds are 210 minutes, written "-0330" or "-03:30".
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int minutes = std::abs(seconds) / 60;
    return sign + padded(minutes / 60, 2) + (withColon ? QStringLiteral(":") : QString()) + padded(minutes % 60, 2);
}

// One run of a pattern letter ("yyyy", "MM", "a", ...), written for `moment`.
QString field(QChar letter, qsizetype count, const QDateTime& moment, const QLocale& locale)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    switch (letter.unicode()) {
    case 'y':
        // Two letters cut the year to its last two digits, 2025 to "25"; other counts only set a
        // minimum width.
        return count == 2 ? padded(date.year() % 100, 2) : padded(date.year(), count);
    case 'M':
    case 'L':
        if (count >= 4)
            return locale.monthName(date.month(), QLocale::LongFormat);
        if (count == 3)
            return locale.monthName(date.month(), QLocale::ShortFormat);
        return padded(date.month(), count);
    case 'd':
        return padded(date.day(), count);
    case 'E':
        return locale.dayName(date.dayOfWeek(), count >= 4 ? QLocale::LongFormat : QLocale::ShortFormat);
    // The four hour letters differ at midnight and noon: H gives 0 and 12, k 24 and 12, h 12 and
    // 12, K 0 and 0.
    case 'H':
        return padded(time.hour(), count);
    case 'k':
        return padded(time.hour() == 0 ? 24 : time.hour(), count);
    case 'h':
        return padded(time.hour() % 12 == 0 ? 12 : time.hour() % 12, count);
    case 'K':
        return padded(time.hour() % 12, count);
    case 'm':
        return padded(time.minute(), count);
    case 's':
        return padded(time.second(), count);
    case 'S': {
        // Fractional seconds: the first `count` digits of the milliseconds.
        const QString ms = padded(time.msec(), 3);
        // 45 ms is padded to "045" first, so SS gives "04" and SSSSS gives "04500".
        return count <= 3 ? ms.left(count) : ms + QString(count - 3, QLatin1Char('0'));
    }
    case 'a':
        return time.hour() < 12 ? locale.amText() : locale.pmText();
    case 'Z':
        // For an offset of 8 hours, ZZZZ gives "GMT+08:00", ZZZZZ gives "+08:00" and other counts
        // give "+0800".
        if (count == 4)
            return QStringLiteral("GMT") + offsetText(moment.offsetFromUtc(), true);
        return offsetText(moment.offsetFromUtc(), count == 5);
    default:
        return QString(count, letter);
    }
}

// Writes `moment` with a date pattern in the common letters of Unicode date patterns: runs of
// ASCII letters are fields, text in single quotes is literal ('' is a quote), the rest is copied.
QString formatWithPattern(const QDateTime& moment, const QString& pattern, const QLocale& locale)
{
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
                out += c;
                i += 2;
                continue;
            }
            // Inside quotes, letters are copied instead of read as fields; without a closing quote
            // this runs to the end of the pattern.
            ++i;
            while (i < pattern.size()) {
                if (pattern.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern.at(i++);
            }
            continue;
        }
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            // A field ends where the letter changes, so "HHmm" is two fields.
            qsizetype count = 1;
            while (i + count < pattern.size() && pattern.at(i + count) == c)
                ++count;
            out += field(c, count, moment, locale);
            i += count;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Reads "yyyy-MM-dd'T'HH:mm:ss.SSSZ": the offset as +hhmm, +hh:mm or Z.
std::optional<QDateTime> parseBackendStamp(const QString& text)
{
    static const QRegularExpression stamp(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
    const auto m = stamp.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    // The expression checks digits only; a date such as 2025-02-30 or an hour of 24 is turned away
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 8 holds the Z, which leaves the offset at 0; "+0530" gives 5 * 3600 + 30 * 60 = 19800
    // seconds.
    if (m.captured(8).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (minutes >= 60)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString fileStampOf(const QDateTime& moment)
{
    return formatWithPattern(moment, QStringLiteral("yyMMdd_HHmmss"), QLocale::c());
}

} // namespace

QString fileStamp(double secondsSince1970)
{
    // floor also rounds down before 1970, where a plain cast would round towards zero: -0.5
    // becomes -1, not 0.
    return fileStampOf(QDateTime::fromSecsSinceEpoch(qint64(std::floor(secondsSince1970))));
}

QString fileStamp(double secondsSince1970, const QTimeZone& zone)
{
    return fileStampOf(QDateTime::fromSecsSinceEpoch(qint64(std::floor(secondsSince1970)), zone));
}

QString reformatDate(const QString& text, const QString& pattern)
{
    const auto moment = parseBackendStamp(text);
    return moment ? formatWithPattern(moment->toLocalTime(), pattern, QLocale()) : QString();
}

QString reformatDate(const QString& text, const QString& pattern, const QTimeZone& zone)
{
    const auto moment = parseBackendStamp(text);
    return moment ? formatWithPattern(moment->toTimeZone(zone), pattern, QLocale()) : QString();
}
