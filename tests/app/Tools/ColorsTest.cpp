// ctest-labels: ui
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "fakes/ui/UiTestApp.h"

#include <gtest/gtest.h>

namespace {
// When rgb is none the loop stops before the alpha check, so alpha has no effect in those rows.
struct HexCase {
    const char* text;
    double opacity;
    std::optional<QRgb> rgb; // none: no colour
    double alpha;
};

// Three digits are doubled one by one, so abc gives AABBCC. Other lengths are read as one signed
// 64-bit number whose lowest 24 bits are the colour: 12345 gives 012345, and -1 gives FFFFFF. The
// limit is on the value, not the length, so 18 digits with leading zeros still pass. Opacity is
// held between 0 and 1.
const HexCase kHexCases[] = {
    {"#E8E8E8", 1, 0xE8E8E8, 1},
    {"0xe8e8e8", 1, 0xE8E8E8, 1},
    {"#fff", 1, 0xFFFFFF, 1},
    {"0XFFF", 1, 0xFFFFFF, 1},
    {"fff", 1, 0xFFFFFF, 1},
    {"#abc", 1, 0xAABBCC, 1},
    {"#12345", 1, 0x012345, 1},          // five digits: one number
    {"#FF000080", 1, 0x000080, 1},       // eight digits: the last six count
    {"0000000000000000FF", 1, 0x0000FF, 1},
    {"#-1", 1, 0xFFFFFF, 1},             // all bits set
    {"0x0xFF4B44", 1, 0xFF4B44, 1},      // every prefix is removed
    {"#+123456", 1, 0x123456, 1},
    {"#-8000000000000000", 1, 0x000000, 1}, // the lowest 64-bit value
    {"#E8E8E8", 1.5, 0xE8E8E8, 1},
    {"#E8E8E8", -0.2, 0xE8E8E8, 0},
    {"#E8E8E8", 0.5, 0xE8E8E8, 0.5},
    {"#", 1, std::nullopt, 0},
    {"", 1, std::nullopt, 0},
    {"#GG0000", 1, std::nullopt, 0},
    {" #FFFFFF", 1, std::nullopt, 0},
    {"FFFFFFFFFFFFFFFF", 1, std::nullopt, 0}, // beyond the signed 64-bit range
    {"#8000000000000000", 1, std::nullopt, 0},
    {"#-", 1, std::nullopt, 0},
    {"#12 34", 1, std::nullopt, 0},
};
} // namespace

TEST(Colors, FromHexText)
{
    for (const HexCase& c : kHexCases) {
        SCOPED_TRACE(std::string(c.text) + " opacity " + std::to_string(c.opacity));
        const std::optional<QColor> color = colorFromHexString(QString::fromLatin1(c.text), c.opacity);
        ASSERT_EQ(color.has_value(), c.rgb.has_value());
        if (!color)
            continue;
        // rgb() sets the top byte to opaque, so it is masked off before comparing.
        EXPECT_EQ(color->rgb() & 0xFFFFFF, *c.rgb);
        // QColor stores alpha as an integer, so 0.5 does not come back exactly.
        EXPECT_NEAR(color->alphaF(), c.alpha, 1e-3);
    }
}

TEST(Colors, FromHexIgnoresBitsAboveTheLowest24)
{
    // The sum is 0x1FF4B44, whose extra bit lies just above red.
    EXPECT_EQ(colorFromHex(0xFF4B44 + 0x1000000, 1), colorFromHex(0xFF4B44, 1));
    const QColor c = colorFromHex(0xE8E8E8, 1);
    EXPECT_NEAR(c.redF(), 232 / 255.0, 1e-4);
    EXPECT_EQ(colorFromHex(-1, 1).rgb() & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Colors, NamedColoursAndFontsAreTheSameObjectsWithTheirValues)
{
    // Qt fonts need a GUI application object, so it is made before the first font is asked for.
    uiTestApp();
    // Comparing addresses shows that repeated calls return one shared object, not equal copies.
    EXPECT_EQ(&themeColor(), &themeColor());
    EXPECT_EQ(&systemFont15(), &systemFont15());
    const std::pair<const QColor&, QRgb> named[] = {
        {themeColor(), qRgb(25, 207, 174)},          {themeLightColor(), qRgb(215, 242, 242)},
        {themeMediumColor(), qRgb(101, 214, 196)},   {textDarkColor(), qRgb(51, 51, 51)},
        {textGrayColor(), qRgb(102, 102, 102)},      {textLightGrayColor(), qRgb(178, 178, 178)},
        {backgroundLightGrayColor(), qRgb(249, 249, 249)}, {pageBackgroundColor(), qRgb(238, 242, 243)},
        {panelBackgroundColor(), qRgb(242, 250, 248)},
    };
    for (const auto& [color, rgb] : named) {
        // qRgb() gives full alpha, so comparing with rgba() also proves that the colour is opaque.
        EXPECT_EQ(color.rgba(), rgb);
    }
    EXPECT_EQ(systemFont14().pixelSize(), 14);
    EXPECT_EQ(systemFont17().pixelSize(), 17);
}
