#pragma once

#include <QColor>
#include <QString>
#include <optional>

// The screens' shared palette and the two colour constructors they build further colours with.
// The named colours are process-wide constants, made on first use and never changed (every call
// returns the same object). Main thread only for the first use; read-only afterwards.

// A colour from the low 24 bits of `value` read as 0xRRGGBB; higher bits are ignored. The opacity
// is clamped to 0..1.
QColor colorFromHex(qint64 value, double opacity = 1.0);

// A colour from hexadecimal text: six or three digits, bare or after "#" or "0x" (either case).
// None when the text is not a number; a longer number counts by its last six digits.
std::optional<QColor> colorFromHexString(const QString& text, double opacity = 1.0);

const QColor& themeColor();               // 25, 207, 174: the theme green
const QColor& themeLightColor();          // 215, 242, 242: light theme tint
const QColor& themeMediumColor();         // 101, 214, 196: interview-content cards
const QColor& textDarkColor();            // 51, 51, 51: dark body text
const QColor& textGrayColor();            // 102, 102, 102: secondary text
const QColor& textLightGrayColor();       // 178, 178, 178: faint text
const QColor& backgroundLightGrayColor(); // 249, 249, 249
const QColor& pageBackgroundColor();      // 238, 242, 243: the login page
const QColor& panelBackgroundColor();     // 242, 250, 248: sidebar, top bar, resume panel

// "#rrggbb" or "rgba(r, g, b, a)" text of a colour, for style sheets.
QString styleColor(const QColor& color);
