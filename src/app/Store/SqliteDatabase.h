#pragma once

#include "app/Store/SqliteStatement.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection. Statements are prepared once per SQL text and kept for the life of the
// connection. Not thread-safe: one thread (or one serial queue) uses it at a time. Every failure
// throws `SqliteError`.
class SqliteDatabase {
public:
    // Opens (creating when missing) the database file at `path`. With a busy timeout, a statement
    // that finds the file locked by another connection waits up to that long for it before it
    // fails with SQLITE_BUSY.
    explicit SqliteDatabase(const QString& path, int busyTimeoutMs = 0);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // The cached prepared statement for `sql` (one statement), ready to bind and run.
    SqliteStatement prepare(const char* sql);

    // From now on a statement that finds the file locked waits up to `ms` for it (0: fails at once).
    void setBusyTimeout(int ms);

    // Runs SQL without arguments (may hold several statements).
    void execute(const char* sql);

    // Why nothing can be written through this connection (the file could only be opened for
    // reading), or nothing when writes may go ahead.
    std::optional<QString> writeRefusal() const;

    // "SQLite error <code>: <message>" for the connection's last failure with result code `rc`.
    static QString describe(sqlite3* db, int rc);

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, Finalizer>> statements_;
};
