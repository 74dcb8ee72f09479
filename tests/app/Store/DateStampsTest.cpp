/*
 * Checks the two directions in which the app handles dates as text: fileStamp turns seconds since
 * the epoch into a yyMMdd_HHmmss stamp, and reformatDate parses a backend timestamp and writes it
 * again in a given pattern. Both take the zone as an optional last argument. The exact results are
 * checked with zones passed in, so they do not depend on the machine's own zone.
 */
#include "app/Store/DateStamps.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// Zones made from a fixed offset have no daylight saving, so the expected texts hold for a date in
// any season.
const QTimeZone beijing(8 * 3600);
const QTimeZone newYork(-5 * 3600);

// 2025-02-03 09:05:07 in UTC+8.
const double moment = double(QDateTime(QDate(2025, 2, 3), QTime(9, 5, 7), beijing).toSecsSinceEpoch());

} // namespace

TEST(FileStamp, WritesTheMomentInTheGivenZoneWithLeadingZeros)
{
    // The moment is 01:05:07 UTC, hence 20:05:07 on the previous day at UTC-5. Adding 0.999 s must
    // leave the second at 07, because the fraction is dropped and not rounded. Adding 15 hours
    // crosses midnight and gives the hour 00.
    struct Case {
        double seconds;
        QTimeZone zone;
        const char* expected;
    } const cases[] = {
        { moment, beijing, "250203_090507" },
        { moment + 0.999, beijing, "250203_090507" },
        { moment, newYork, "250202_200507" },
        { moment + 15 * 3600, beijing, "250204_000507" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(fileStamp(c.seconds, c.zone), c.expected);
    }
}

TEST(FileStamp, UsesAsciiDigitsWhateverTheUsersLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString stamp = fileStamp(moment, beijing);
    const QString local = fileStamp(moment);
    // The default locale belongs to the whole process, so it is put back before the checks and
    // later tests do not inherit it.
    QLocale::setDefault(before);
    EXPECT_EQ(stamp, "250203_090507");
    // Without a zone the digits depend on the machine, so just the shape is checked: 6 + 1 + 6
    // characters.
    EXPECT_EQ(local.size(), 13);
    for (QChar c : local)
        EXPECT_TRUE(c == '_' || (c >= '0' && c <= '9')) << local.toStdString();
}

TEST(ReformatDate, ShowsTheBackendMomentInTheGivenZone)
{
    // The offset in the text fixes the moment and the zone argument sets how it is shown: 01:05 at
    // -0130 is 02:35 UTC. In a pattern, quoted text is literal and a doubled quote stands for one
    // apostrophe.
    struct Case {
        const char* text;
        const char* pattern;
        QTimeZone zone;
        const char* expected;
    } const cases[] = {
        { "2025-02-03T01:05:07.123+0000", "yyyy-MM-dd HH:mm:ss", beijing, "2025-02-03 09:05:07" },
        { "2025-02-03T01:05:07.123+0000", "yyyy-MM-dd HH:mm:ss", newYork, "2025-02-02 20:05:07" },
        { "2025-02-03T09:05:07.123+0800", "yyyy-MM-dd HH:mm:ss", beijing, "2025-02-03 09:05:07" },
        { "2025-02-03T09:05:07.123+08:00", "yyyy-MM-dd HH:mm:ss", newYork, "2025-02-02 20:05:07" },
        { "2025-02-03T01:05:07.123Z", "yyyy-MM-dd HH:mm:ss", beijing, "2025-02-03 09:05:07" },
        { "2025-02-03T01:05:07.123-0130", "HH:mm", QTimeZone(0), "02:35" },
        { "2025-02-03T01:05:07.045+0000", "yyyy'年'MM'月'dd'日' h:mm:ss.SSS 'o''clock'", beijing,
            "2025年02月03日 9:05:07.045 o'clock" },
        { "2025-02-03T01:05:07.123+0000", "yyMMdd_HHmmss", beijing, "250203_090507" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reformatDate(c.text, c.pattern, c.zone), QString(c.expected));
    }
}

TEST(ReformatDate, GivesTheEmptyTextForAnythingElse)
{
    for (const char* text : {
             "",
             "2025-02-03T01:05:07+0000", // no milliseconds
             "2025-02-03T01:05:07.123", // no offset
             "2025-02-03 01:05:07.123+0000", // no T
             "2025-02-30T01:05:07.123+0000", // no such day
             "2025-02-03T25:05:07.123+0000",
             "2025-02-03T01:05:07.123+0000 ",
             "yesterday",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reformatDate(text, "yyyy-MM-dd HH:mm:ss", beijing), QString());
        EXPECT_EQ(reformatDate(text, "yyyy-MM-dd HH:mm:ss"), QString());
    }
}
