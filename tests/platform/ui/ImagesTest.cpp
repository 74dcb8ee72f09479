/*
 * Loads artwork by name and checks that it has the right size, is not blank and leaves the log
 * empty, then that bad names fail softly with a log line. A name newly used by a screen has to be
 * added to the list below to be covered.
 */
#include "fakes/ui/UiTestApp.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/Images.h"

#include <QImage>
#include <gtest/gtest.h>

// Every image name that the screens load.
static const char* const kImageNames[] = {
    "logo", "success", "translate_down", "translate_up", "translate_up1", "ai_select", "icon_pd_true",
    "icon_pd_false", "home_gj", "home_gj_s", "home_me", "home_me_s", "home_sz", "home_sz_s", "home_bb",
    "home_bb_s", "home_tui", "close", "share", "tip_bg", "tishi_l", "tishi_r", "interview_down",
    "start_icon", "start_font_length", "wav_play", "wav_stop", "up_word", "ai_guonei", "ai_guowai",
    "ai_guoneiwai",
};

TEST(Images, EveryNameTheScreensUseHasArtworkThatDraws)
{
    uiTestApp();
    qm::LogCapture log;
    for (const char* name : kImageNames) {
        SCOPED_TRACE(name);
        // A size of 24 x 24 at a ratio of 2.0 gives 48 x 48, since QPixmap::size() counts device
        // pixels.
        const QPixmap pixmap = qm::Images::pixmap(QString::fromLatin1(name), QSize(24, 24), 2.0);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(48, 48));
        // Something is drawn: not every pixel is transparent.
        const QImage image = pixmap.toImage();
        bool drawn = false;
        // Both loops also test drawn, so the scan stops at the first pixel that is not fully
        // transparent.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
        EXPECT_FALSE(qm::Images::icon(QString::fromLatin1(name)).isNull());
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
}

TEST(Images, AnUnknownNameGivesAnEmptyImageAndOneLogLine)
{
    uiTestApp();
    for (const QString& name : {QStringLiteral("no_such_image"), QString(), QStringLiteral("../logo")}) {
        SCOPED_TRACE(name.toStdString());
        // A new capture for each name keeps the counts apart, and the count is read before
        // exists() is called.
        qm::LogCapture log;
        EXPECT_TRUE(qm::Images::pixmap(name, QSize(10, 10)).isNull());
        EXPECT_EQ(log.lines().size(), 1);
        EXPECT_FALSE(qm::Images::exists(name));
    }
}

TEST(Images, WithoutASizeTheArtworksOwnSizeIsUsed)
{
    uiTestApp();
    EXPECT_EQ(qm::Images::pixmap(QStringLiteral("translate_down")).size(), QSize(10, 7));
}
