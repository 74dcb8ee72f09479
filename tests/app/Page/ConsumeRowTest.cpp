// ctest-labels: ui
#include "app/Main/ScreenFixture.h"
#include "app/Page/ConsumeCellMac.h"
#include "app/Store/DateStamps.h"
#include "app/Tools/Colors.h"

#include <QLabel>

namespace {

// Checks the consumption row by itself, without a list or a backend: first the formatting of
// seconds, then what setModel puts into the labels, then the layout at a narrow width. The row is
// filled through setModel and read back through its labels.
class ConsumeRowTest : public ScreenFixture {};

TEST_F(ConsumeRowTest, theConsumedTimeReadsAsHoursMinutesAndSeconds)
{
    // 3661 is 1 h, 1 min and 1 s. Hours don't wrap at a day and may take three digits: 360000 /
    // 3600 = 100.
    const std::pair<qint64, const char*> rows[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {86399, "23:59:59"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(ConsumeCellMac::timeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(ConsumeRowTest, aRecordFillsTheLabelsAndNoneKeepsThem)
{
    ConsumeCellMac row;
    row.resize(400, 70);
    row.show();
    const QString stamp = QStringLiteral("2025-02-03T09:05:07.000+0800");
    row.setModel(ConsumeModel{QStringLiteral("AI面试"), 3661, 5, stamp});
    EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("AI面试"));
    EXPECT_EQ(row.desLabel()->text(), reformatDate(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_FALSE(row.desLabel()->text().isEmpty());
    EXPECT_EQ(row.rightLabel()->text(), QStringLiteral("01:01:01"));
    EXPECT_EQ(row.rightLabel()->palette().color(QPalette::WindowText), themeColor());

    // No record at all leaves the old texts, unlike the record below with missing fields, which
    // clears them.
    row.setModel(std::nullopt);
    EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("AI面试"));
    EXPECT_EQ(row.rightLabel()->text(), QStringLiteral("01:01:01"));

    row.setModel(ConsumeModel{std::nullopt, 59, 0, QString()});
    EXPECT_EQ(row.titleLabel()->text(), QString());
    EXPECT_EQ(row.desLabel()->text(), QString());
    EXPECT_EQ(row.rightLabel()->text(), QStringLiteral("00:00:59"));
}

TEST_F(ConsumeRowTest, theRowKeepsItsInsetsAndALongDateGivesWayToTheTime)
{
    ConsumeCellMac row;
    row.setModel(ConsumeModel{QStringLiteral("AI面试"), 360000, 0, QStringLiteral("2025-02-03T09:05:07.000+0800")});
    row.resize(160, 70);
    row.show();
    EXPECT_EQ(row.iconView()->geometry(), QRect(16, 10, 16, 16));
    // Width is 160 less 16 on each side, 128; the one-pixel line sits at 69, the last row of 70.
    EXPECT_EQ(row.lineView()->geometry(), QRect(16, 69, 128, 1));
    // QRect::right() is the last pixel inside, hence the + 1.
    EXPECT_EQ(row.rightLabel()->geometry().right() + 1, 160 - 16);
    EXPECT_LE(row.desLabel()->geometry().right() + 1 + 10, row.rightLabel()->geometry().left());
    // 0x2026 is the ellipsis: the date is cut short, the time is not.
    EXPECT_TRUE(row.desLabel()->text().endsWith(QChar(0x2026))) << row.desLabel()->text().toStdString();
}

} // namespace
