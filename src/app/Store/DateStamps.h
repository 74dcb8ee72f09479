#pragma once

#include <QString>
#include <QTimeZone>

// The compact stamp a new interview is named with: "yyMMdd_HHmmss" of `secondsSince1970` in the
// computer's time zone (or `zone`), with ASCII digits and the Gregorian calendar whatever the
// user's region settings; fractions of a second are dropped.
QString fileStamp(double secondsSince1970);
QString fileStamp(double secondsSince1970, const QTimeZone& zone);

// Reads a backend time stamp such as "2025-02-03T09:05:07.000+0800" (milliseconds and an offset
// required) and writes the same moment in local time (or in `zone`) with the date pattern
// `pattern` ("yyyy-MM-dd HH:mm:ss", quoted literals allowed). A text that does not match gives
// the empty text.
QString reformatDate(const QString& text, const QString& pattern);
QString reformatDate(const QString& text, const QString& pattern, const QTimeZone& zone);
