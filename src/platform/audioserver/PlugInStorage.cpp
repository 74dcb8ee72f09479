/*
 * Keeps plug-in settings as JSON text, with one UserDefaults store per bundle identifier, made on
 * first use. Property lists become text on the way in and are parsed into a new value on the way
 * out. The reading, writing and removing calls take the mutex before calling store(), which does
 * no locking itself.
 */
#include "platform/audioserver/PlugInStorage.h"

#include "platform/corefoundation/CFJson.h"
#include "platform/defaults/UserDefaults.h"

#include <QStandardPaths>

namespace qm {

PlugInStorage::PlugInStorage(QString folder) : folder_(std::move(folder)) {}

PlugInStorage::~PlugInStorage() = default;

QString PlugInStorage::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quillmate/audioserver");
}

UserDefaults& PlugInStorage::store(const QString& bundleID)
{
    auto& slot = stores_[bundleID];
    if (!slot) {
        // The identifier becomes a file name: keep it to harmless characters.
        QString safe = bundleID;
        // A slash would otherwise add a folder level: "com.example/fx 1" becomes
        // "com.example_fx_1.json".
        for (QChar& c : safe)
            if (!c.isLetterOrNumber() && c != '.' && c != '-' && c != '_')
                c = '_';
        // An empty identifier still gets a name, "_.json", and ".fx" becomes "_.fx.json".
        if (safe.isEmpty() || safe.startsWith('.'))
            safe.prepend('_');
        slot = std::make_unique<UserDefaults>(folder_.isEmpty() ? QString() : folder_ + '/' + safe + ".json");
    }
    return *slot;
}

CFPropertyListRef PlugInStorage::copy(const QString& bundleID, const QString& key)
{
    std::lock_guard lock(mutex_);
    const auto json = store(bundleID).string(key);
    if (!json)
        return nullptr;
    return cf::createPropertyListFromJson(json->toStdString());
}

bool PlugInStorage::write(const QString& bundleID, const QString& key, CFPropertyListRef value)
{
    std::string json;
    // Converted before the lock is taken, so other callers don't wait for the conversion.
    if (!value || !cf::writeJson(value, json))
        return false;
    std::lock_guard lock(mutex_);
    store(bundleID).setString(key, QString::fromStdString(json));
    return true;
}

void PlugInStorage::remove(const QString& bundleID, const QString& key)
{
    std::lock_guard lock(mutex_);
    store(bundleID).remove(key);
}

} // namespace qm
