#include "platform/defaults/SecretStore.h"

#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/log/Log.h"

namespace qm {

std::unique_ptr<SecretStore> SecretStore::make(const QString& service, const QString& probeKey, int probeTimeoutMs,
                                               UserDefaults& fallback)
{
    auto keychain = std::make_unique<KeychainSecretStore>(service);
    if (keychain->probe(probeKey, probeTimeoutMs))
        return keychain;
    Log::line(QStringLiteral("⚠️ 系统密钥服务不可用，登录令牌改存于仅本用户可读的设置文件"));
    return std::make_unique<DefaultsSecretStore>(fallback);
}

SecretStore& SecretStore::shared()
{
    static const std::unique_ptr<SecretStore> store
        = make(QStringLiteral("Quillmate"), QStringLiteral("LOGIN_TOKEN"), 3000, UserDefaults::standard());
    return *store;
}

} // namespace qm
