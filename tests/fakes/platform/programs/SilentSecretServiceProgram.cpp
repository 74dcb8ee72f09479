// A secret service on the session bus (DBUS_SESSION_BUS_ADDRESS) that finds nothing and never
// answers a call that would keep or remove a secret (see SilentSecretService): it owns
// org.freedesktop.secrets, prints "ready" once it does, then one line "call <member>" for each
// call it swallows. It ends on SIGTERM.

#include "fakes/platform/SilentSecretService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    qm::SilentSecretService service([](const QString& member) {
        std::printf("call %s\n", qPrintable(member));
        std::fflush(stdout);
    });
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                   QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.secrets: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
