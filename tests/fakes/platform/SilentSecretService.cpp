/*
 * Answers D-Bus calls as a secret store that holds nothing and leaves changes hanging. Calls
 * arrive in handleMessage, where the callback, if set, hears the member first; property reads,
 * session requests and searches are answered at once, and the rest stay without a reply.
 */
#include "fakes/platform/SilentSecretService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace qm {

SilentSecretService::SilentSecretService(std::function<void(const QString& member)> onCall)
    : onCall_(std::move(onCall))
{
}

QString SilentSecretService::introspect(const QString&) const
{
    return {};
}

bool SilentSecretService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (onCall_)
        onCall_(message.member());
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")
        && message.member() == QLatin1String("GetAll")) {
        connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
        return true;
    }
    if (message.member() == QLatin1String("OpenSession")) {
        // Only a plain session: the client then needs no key exchange of its own.
        if (message.arguments().value(0).toString() != QLatin1String("plain")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                     QStringLiteral("plain sessions only")));
            return true;
        }
        // OpenSession returns two values, the algorithm's output and the session's path; a plain
        // session has no output to give.
        connection.send(message.createReply(QVariantList{
            QVariant::fromValue(QDBusVariant(QString())),
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1")))}));
        return true;
    }
    if (message.member() == QLatin1String("SearchItems")) {
        // The same empty list serves for both results, the unlocked and the locked items.
        const QVariant none = QVariant::fromValue(QList<QDBusObjectPath>());
        connection.send(message.createReply(QVariantList{none, none}));
        return true;
    }
    // Taken, and the answer is left for later, which never comes: the caller waits.
    message.setDelayedReply(true);
    // True claims the call as handled; otherwise QtDBus would send an error reply and end the
    // caller's wait.
    return true;
}

} // namespace qm
