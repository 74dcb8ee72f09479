#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The current moment as records and transcript rows stamp it: local time, shown as
// "yyyy-MM-dd HH:mm:ss". Tests replace the source to get fixed moments in a zone of their choice.
class LocalClock {
public:
    using Source = std::function<QDateTime()>;

    static QDateTime now();
    // `now()` as "yyyy-MM-dd HH:mm:ss" in the moment's own zone.
    static QString nowText();

    // Replaces where `now()` comes from (an empty source means the system clock in local time);
    // returns the previous source.
    static Source setSource(Source source);
};
