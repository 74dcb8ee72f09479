#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <vector>

class QObject;

namespace qm {

// Named notifications between screens that do not know each other: a poster sends a name and a
// user-info map, and every observer of that name is called at once, on the poster's thread, in the
// order the observers were added. An observer belongs to a receiver object and is dropped when the
// receiver is destroyed, so a closed screen is never called. `shared()` is the application's
// default centre; tests make their own. The centre's owner ends it; observers need no removal.
class NotificationCenter {
public:
    using Callback = std::function<void(const QVariantMap& userInfo)>;

    static NotificationCenter& shared();

    // Calls `callback` for every later post of `name` while `receiver` lives.
    void observe(const QString& name, QObject* receiver, Callback callback);
    // Drops the receiver's observers of `name`, or of every name when `name` is empty.
    void removeObserver(QObject* receiver, const QString& name = {});
    // Calls the observers of `name` that are registered when the post starts and still alive when
    // their turn comes. An observer may post, observe or remove from inside its callback.
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Live observers of `name`.
    int observerCount(const QString& name) const;

private:
    struct Observer {
        quint64 id;
        QString name;
        QPointer<QObject> receiver;
        QObject* key; // the receiver's address, for removal after it is gone
        Callback callback;
    };
    bool isRegistered(quint64 id) const;

    mutable std::mutex mutex_;
    std::vector<Observer> observers_;
    quint64 nextId_ = 1;
};

} // namespace qm
