#pragma once

#include <QString>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One run of a prepared statement: bind the arguments, step through the rows, read columns.
// The statement itself stays with its connection (which caches it); the handle resets it and
// clears its arguments when it goes away, so the next run starts clean. Every failure throws
// `SqliteError`.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Positional arguments count from 1; named ones include their prefix (":name").
    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bind(int index, const QString& value);
    void bind(int index, const std::optional<qint64>& value);
    void bind(int index, const std::optional<QString>& value);
    void bindNull(int index);
    template <typename T> void bind(const char* name, const T& value) { bind(parameterIndex(name), value); }

    // Advances to the next row; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows to its end.
    void run();

    // Column readers for the current row. A required column that holds NULL fails the read.
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    std::optional<QString> optionalText(int column) const;
    // True when both columns hold text with the same bytes (NULL is not text).
    bool sameText(int column, int other) const;

private:
    int parameterIndex(const char* name) const;
    void check(int rc) const;
    void requireValue(int column) const;
    bool isNull(int column) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};
