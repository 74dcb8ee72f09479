/*
 * Keeps observers in a list under a mutex and delivers each post from a copy of the matching
 * entries. The lock is released before callbacks run, so a callback can call back into the centre.
 * Before each call the entry's id is looked up again, which skips observers removed since the copy
 * was made. Entries of destroyed receivers are purged when observers are added or removed.
 */
#include "platform/ui/NotificationCenter.h"

#include <QObject>
#include <algorithm>

namespace qm {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::observe(const QString& name, QObject* receiver, Callback callback)
{
    if (!receiver || !callback)
        return;
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const Observer& o) { return o.receiver.isNull(); });
    // Ids are not reused: a receiver removed and added again during a post has a new id, so the
    // copied entry with the old id stays silent.
    observers_.push_back(Observer{nextId_++, name, QPointer<QObject>(receiver), receiver, std::move(callback)});
}

void NotificationCenter::removeObserver(QObject* receiver, const QString& name)
{
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer& o) {
        return o.receiver.isNull() || (o.key == receiver && (name.isEmpty() || o.name == name));
    });
}

bool NotificationCenter::isRegistered(quint64 id) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(observers_.begin(), observers_.end(), [id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    // The mutex is not recursive; calling observers while holding it would deadlock as soon as one
    // of them posts or observes.
    std::vector<Observer> due;
    {
        std::lock_guard lock(mutex_);
        for (const Observer& o : observers_) {
            if (o.name == name && !o.receiver.isNull())
                due.push_back(o);
        }
    }
    for (const Observer& o : due) {
        // An earlier observer may have destroyed or removed this one.
        if (o.receiver.isNull() || !isRegistered(o.id))
            continue;
        o.callback(userInfo);
    }
}

int NotificationCenter::observerCount(const QString& name) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(observers_.begin(), observers_.end(), [&](const Observer& o) {
        return o.name == name && !o.receiver.isNull();
    }));
}

} // namespace qm
