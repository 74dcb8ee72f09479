#include "platform/defaults/SecretStore.h"

#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/FallbackSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/log/Log.h"

namespace qm {

std::unique_ptr<SecretStore> SecretStore::make(const QString& service, const QString& probeKey, int probeTimeoutMs,
                                               UserDefaults& fallback)
{
    auto keychain = std::make_unique<KeychainSecretStore>(service);
    if (!keychain->probe(probeKey, probeTimeoutMs)) {
        Log::line(QStringLiteral("⚠️ 系统密钥服务不可用，登录令牌改存于仅本用户可读的设置文件"));
        keychain.reset();
    }
    return std::make_unique<FallbackSecretStore>(std::move(keychain), std::make_unique<DefaultsSecretStore>(fallback),
                                                 fallback);
}

SecretStore& SecretStore::shared()
{
    // Never destroyed: a write still in progress while the process exits must not find it gone.
    static SecretStore* const store
        = make(QStringLiteral("Quillmate"), QStringLiteral("LOGIN_TOKEN"), 3000, UserDefaults::standard()).release();
    return *store;
}

} // namespace qm
