#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <mutex>
#include <optional>

namespace qm {

// Typed user defaults: string, bool, integer, double and data values under string keys, kept in
// one JSON file that only the user can read (0600 in a 0700 folder) and that is replaced
// atomically on every change. A missing key, or a value stored with another type, reads as
// nothing. Thread-safe.
class UserDefaults {
public:
    // `filePath` empty: the defaults stay in memory only (tests that need no file).
    explicit UserDefaults(QString filePath);

    // The application's defaults, in the user's configuration folder.
    static UserDefaults& standard();

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    bool contains(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

    const QString& filePath() const { return path_; }

private:
    std::optional<QJsonValue> typed(const QString& key, const char* type) const;
    void put(const QString& key, const char* type, const QJsonValue& value);
    void load();
    void save() const; // called with the mutex held

    QString path_;
    mutable std::mutex mutex_;
    QJsonObject values_;
};

} // namespace qm
