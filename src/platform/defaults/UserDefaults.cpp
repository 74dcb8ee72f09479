/*
 * Holds all values in one JSON object in memory and writes the whole object to disk on each
 * change. The constructor loads the file once; after that the getters answer from memory through
 * `typed`, and the setters go through `put`, which stores the entry and saves it under the same
 * lock. Each entry is an object with a type tag and a value, for example
 * {"type":"bool","value":true}. A failed save is only logged, so memory keeps the change while the
 * disk lacks it.
 */
#include "platform/defaults/UserDefaults.h"

#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace qm {

namespace {
constexpr auto kType = "type";
constexpr auto kValue = "value";
} // namespace

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath))
{
    load();
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                 + QStringLiteral("/Quillmate/defaults.json"));
    return defaults;
}

void UserDefaults::load()
{
    if (path_.isEmpty())
        return;
    QFile file(path_);
    // A file that cannot be opened, as on a first launch, leaves the values empty without a log
    // line.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject())
        values_ = doc.object();
    else
        Log::line(QStringLiteral("⚠️ 设置文件无法读取，已忽略: ") + path_);
}

void UserDefaults::save() const
{
    if (path_.isEmpty())
        return;
    const QFileInfo info(path_);
    QDir dir = info.absoluteDir();
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        Log::line(QStringLiteral("❌ 设置目录无法创建: ") + dir.path());
        return;
    }
    // Applied on each save, so a folder that already existed with wider permissions is narrowed
    // too.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::line(QStringLiteral("❌ 设置文件无法写入: ") + path_);
        return;
    }
    // Narrowed before the contents are written, while they still go to QSaveFile's temporary file;
    // `commit` then renames that file over the old one, which stays intact if anything fails
    // earlier.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(values_).toJson(QJsonDocument::Compact));
    if (!file.commit())
        Log::line(QStringLiteral("❌ 设置文件无法写入: ") + path_);
}

std::optional<QJsonValue> UserDefaults::typed(const QString& key, const char* type) const
{
    std::lock_guard lock(mutex_);
    const auto entry = values_.value(key).toObject();
    // A missing key becomes an empty object here, whose type reads as an empty string and so
    // matches none of the tags.
    if (entry.value(kType).toString() != QLatin1String(type) || !entry.contains(kValue))
        return std::nullopt;
    return entry.value(kValue);
}

void UserDefaults::put(const QString& key, const char* type, const QJsonValue& value)
{
    std::lock_guard lock(mutex_);
    values_.insert(key, QJsonObject{{kType, QLatin1String(type)}, {kValue, value}});
    // `save` runs under the lock taken above and must not take it again: the mutex is not
    // recursive.
    save();
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    if (auto v = typed(key, "string"))
        return v->toString();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    if (auto v = typed(key, "bool"))
        return v->toBool();
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    // Integers are kept as text so that 64-bit values survive JSON's doubles.
    if (auto v = typed(key, "integer")) {
        bool ok = false;
        const qint64 n = v->toString().toLongLong(&ok);
        // Text that is not a whole 64-bit number reads as nothing, not as 0.
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    if (auto v = typed(key, "double"))
        return v->toDouble();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    if (auto v = typed(key, "data"))
        return QByteArray::fromBase64(v->toString().toLatin1());
    return std::nullopt;
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // True whatever the entry's type, so a getter of another type may still return nothing for
    // this key.
    return values_.contains(key);
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    put(key, "string", value);
}

void UserDefaults::setBool(const QString& key, bool value)
{
    put(key, "bool", value);
}

void UserDefaults::setInteger(const QString& key, qint64 value)
{
    put(key, "integer", QString::number(value));
}

void UserDefaults::setDouble(const QString& key, double value)
{
    put(key, "double", value);
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    put(key, "data", QString::fromLatin1(value.toBase64()));
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    // The file is rewritten only when there was something to remove.
    if (values_.contains(key)) {
        values_.remove(key);
        save();
    }
}

} // namespace qm
