#include "platform/defaults/SecretStore.h"

#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/KeychainSecretStore.h"
#include "platform/log/Log.h"

namespace qm {

SecretStore& SecretStore::shared()
{
    static SecretStore* store = [] () -> SecretStore* {
        auto* keychain = new KeychainSecretStore(QStringLiteral("Quillmate"));
        if (keychain->probe(QStringLiteral("LOGIN_TOKEN"), 3000))
            return keychain;
        delete keychain;
        Log::line(QStringLiteral("⚠️ 系统密钥服务不可用，登录令牌改存于仅本用户可读的设置文件"));
        return new DefaultsSecretStore(UserDefaults::standard());
    }();
    return *store;
}

} // namespace qm
