#include "platform/defaults/SecretStore.h"

#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/FallbackSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/log/Log.h"

#include <QCoreApplication>

namespace qm {

std::unique_ptr<SecretStore> SecretStore::make(const QString& service, const QString& probeKey, UserDefaults& fallback)
{
    auto store = std::make_unique<FallbackSecretStore>(std::make_unique<DefaultsSecretStore>(fallback), fallback);
    // The keychain store stays alive until its answer has been handed over (or dropped).
    auto keychain = std::make_shared<std::unique_ptr<KeychainSecretStore>>(std::make_unique<KeychainSecretStore>(service));
    std::weak_ptr<const void> alive = store->lifetime();
    FallbackSecretStore* target = store.get();
    (*keychain)->probe(probeKey, [keychain, alive, target](bool answered) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return; // the application has ended
        QMetaObject::invokeMethod(
            app,
            [keychain, alive, target, answered] {
                if (!answered)
                    Log::line(QStringLiteral("⚠️ 系统密钥服务不可用，登录令牌改存于仅本用户可读的设置文件"));
                if (alive.lock())
                    target->settle(answered ? std::move(*keychain) : nullptr);
            },
            Qt::QueuedConnection);
    });
    // A login the secret service has not confirmed by the end is kept in the file all the same.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [alive, target] {
            if (alive.lock())
                target->keepUnconfirmed();
        });
    }
    return store;
}

SecretStore& SecretStore::shared()
{
    // Never destroyed: a write still in progress while the process exits must not find it gone.
    static SecretStore* const store
        = make(QStringLiteral("Quillmate"), QStringLiteral("LOGIN_TOKEN"), UserDefaults::standard()).release();
    return *store;
}

} // namespace qm
