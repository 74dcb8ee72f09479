/*
 * Derives fonts from the desktop's general font with a fixed pixel size and normal weight, and
 * caches three common sizes in local statics.
 */
#include "app/Tools/Fonts.h"

#include <QFontDatabase>

QFont systemFont(int size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    font.setWeight(QFont::Normal);
    return font;
}

const QFont& systemFont14()
{
    static const QFont f = systemFont(14);
    return f;
}

const QFont& systemFont15()
{
    static const QFont f = systemFont(15);
    return f;
}

const QFont& systemFont17()
{
    static const QFont f = systemFont(17);
    return f;
}
