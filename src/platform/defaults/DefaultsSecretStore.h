#pragma once

#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"

namespace qm {

// Secrets kept in the user-only defaults file: the fallback where no secret service runs. The
// file is replaced on every change, so a write is done when it returns.
class DefaultsSecretStore final : public SecretStore {
public:
    explicit DefaultsSecretStore(UserDefaults& defaults) : defaults_(defaults) {}
    std::optional<QString> read(const QString& key) const override { return defaults_.string(key); }
    bool write(const QString& key, const QString& value) override
    {
        defaults_.setString(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        defaults_.remove(key);
        return true;
    }

private:
    UserDefaults& defaults_;
};

} // namespace qm
