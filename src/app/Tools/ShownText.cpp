#include "app/Tools/ShownText.h"

QString ShownText::of(const QString& text, QStringView ending)
{
    if (!cuts(text))
        return text;
    qsizetype end = limit;
    if (text.at(end - 1).isHighSurrogate())
        --end; // a character outside the basic plane stays whole or goes whole
    const bool keepsEnding = !ending.isEmpty() && text.endsWith(ending);
    QString shown;
    shown.reserve(end + 1 + (keepsEnding ? ending.size() : 0));
    shown.append(QStringView(text).left(end));
    shown.append(QChar(0x2026));
    if (keepsEnding)
        shown.append(ending);
    return shown;
}
