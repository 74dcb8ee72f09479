#include "app/Tools/ShownText.h"

QString ShownText::of(const QString& text)
{
    if (!cuts(text))
        return text;
    qsizetype end = limit;
    if (text.at(end - 1).isHighSurrogate())
        --end; // a character outside the basic plane stays whole or goes whole
    QString shown;
    shown.reserve(end + 1);
    shown.append(QStringView(text).left(end));
    shown.append(QChar(0x2026));
    return shown;
}
