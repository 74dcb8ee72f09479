/*
 * Owns one SQLite connection and a cache of the statements prepared on it. Failures in opening,
 * preparing and executing are thrown as SqliteError with the code and its text. The connection is
 * opened without SQLite's own mutex, so two threads must not use it at the same time.
 */
#include "app/Store/SqliteDatabase.h"

#include "app/Store/SqliteError.h"

#include <sqlite3.h>

void SqliteDatabase::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

SqliteDatabase::SqliteDatabase(const QString& path, int busyTimeoutMs)
{
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(
        file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString description = describe(db_, rc);
        sqlite3_close(db_); // a handle comes back even when opening fails
        db_ = nullptr;
        throw SqliteError(description, rc);
    }
    // From here on codes can carry detail in their upper bits: 517 is a kind of SQLITE_BUSY, and
    // 517 & 0xff gives 5.
    sqlite3_extended_result_codes(db_, 1);
    setBusyTimeout(busyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase()
{
    // sqlite3_close refuses while statements are unfinalized, so they go first.
    statements_.clear();
    sqlite3_close(db_);
}

QString SqliteDatabase::describe(sqlite3* db, int rc)
{
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QStringLiteral("SQLite error %1: %2").arg(rc).arg(QString::fromUtf8(message));
}

SqliteStatement SqliteDatabase::prepare(const char* sql)
{
    auto& cached = statements_[sql];
    if (!cached) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            statements_.erase(sql);
            throw SqliteError(describe(db_, rc), rc);
        }
        cached.reset(stmt);
    }
    // The cache keeps ownership, so asking again for the same SQL hands out the same underlying
    // statement.
    return SqliteStatement(db_, cached.get());
}

void SqliteDatabase::setBusyTimeout(int ms)
{
    sqlite3_busy_timeout(db_, ms > 0 ? ms : 0);
}

void SqliteDatabase::execute(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QStringLiteral("SQLite error %1: %2").arg(rc).arg(QString::fromUtf8(message));
        sqlite3_free(message);
        throw SqliteError(text, rc);
    }
}

std::optional<QString> SqliteDatabase::writeRefusal() const
{
    // SQLite can open a write-protected file read-only without an error, so this has to be asked
    // separately.
    if (sqlite3_db_readonly(db_, "main") != 1)
        return std::nullopt;
    // No call has failed here, so the text comes from the code and not from the connection's last
    // error.
    return describe(nullptr, SQLITE_READONLY);
}
