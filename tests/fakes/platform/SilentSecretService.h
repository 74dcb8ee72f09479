#pragma once

#include <QDBusVirtualObject>
#include <functional>

namespace qm {

// A secret service like a keyring that must first be created or unlocked and waits on a password
// prompt nobody answers: a session opens and a lookup is answered (nothing is stored), while every
// call that would keep, unlock or remove a secret is taken and never answered. Serves every object under
// /org/freedesktop/secrets. `onCall` hears the member of each call (on the connection's thread).
class SilentSecretService : public QDBusVirtualObject {
public:
    explicit SilentSecretService(std::function<void(const QString& member)> onCall);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::function<void(const QString&)> onCall_;
};

} // namespace qm
