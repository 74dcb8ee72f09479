#pragma once

#include "platform/corefoundation/CoreFoundation.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace qm {

class UserDefaults;

// The settings store the server keeps for each plug-in bundle, keyed by bundle identifier, so that
// a plug-in finds its values again after a reload. With a folder, each bundle's values live in
// "<folder>/<bundle identifier>.json"; without one they stay in memory (tests), still surviving
// a reload because the store belongs to the server, not to the loaded bundle.
// Values are property lists, kept as their JSON text.
class PlugInStorage {
public:
    explicit PlugInStorage(QString folder = {});
    ~PlugInStorage();

    // The user's configuration folder for the application's audio server.
    static QString defaultFolder();

    // A new CF value the caller owns, or NULL when the key holds nothing.
    CFPropertyListRef copy(const QString& bundleID, const QString& key);
    // False (and nothing stored) for a NULL value or a type that cannot be stored.
    bool write(const QString& bundleID, const QString& key, CFPropertyListRef value);
    void remove(const QString& bundleID, const QString& key);

    const QString& folder() const { return folder_; }

private:
    UserDefaults& store(const QString& bundleID);

    QString folder_;
    std::mutex mutex_;
    std::map<QString, std::unique_ptr<UserDefaults>> stores_;
};

} // namespace qm
