/*
 * Moves values between Qt types and one SQLite prepared statement. Arguments are bound first; each
 * step then lands on a row, whose columns can be read until the next step, or reports the end.
 * Bind results pass through one check and stepping sorts its own result codes, so both kinds of
 * failure leave as `SqliteError` with the connection's message.
 */
#include "app/Store/SqliteStatement.h"

#include "app/Store/SqliteDatabase.h"
#include "app/Store/SqliteError.h"

#include <sqlite3.h>

#include <cstring>

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* stmt)
    : db_(db)
    , stmt_(stmt)
{
}

SqliteStatement::~SqliteStatement()
{
    // A reset keeps the bound values, so they are cleared separately: otherwise an argument the
    // next run leaves unbound would reuse this run's value. The reset's own result only repeats
    // the last step's error, which step() has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throw SqliteError(SqliteDatabase::describe(db_, rc), rc);
}

int SqliteStatement::parameterIndex(const char* name) const
{
    // SQLite numbers parameters from 1, so 0 can only mean an unknown name.
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0)
        throw SqliteError(QStringLiteral("no SQL argument named %1").arg(QString::fromUtf8(name)));
    return index;
}

void SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(stmt_, index, value));
}

void SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(stmt_, index, value));
}

void SqliteStatement::bind(int index, const QString& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` dies with this
    // call. A null QString is stored as empty text, not as NULL.
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text64(
        stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqliteStatement::bind(int index, const std::optional<qint64>& value)
{
    if (value)
        bind(index, *value);
    else
        bindNull(index);
}

void SqliteStatement::bind(int index, const std::optional<QString>& value)
{
    if (value)
        bind(index, *value);
    else
        bindNull(index);
}

void SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(stmt_, index));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw SqliteError(SqliteDatabase::describe(db_, rc), rc);
}

void SqliteStatement::run()
{
    while (step()) { }
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// SQLite reads NULL as 0 through its numeric readers, so without this check a missing number would
// look like a stored 0.
void SqliteStatement::requireValue(int column) const
{
    if (isNull(column))
        throw SqliteError(QStringLiteral("could not read a value from column %1 (%2): it is NULL")
                              .arg(column)
                              .arg(QString::fromUtf8(sqlite3_column_name(stmt_, column))));
}

qint64 SqliteStatement::int64(int column) const
{
    requireValue(column);
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const
{
    requireValue(column);
    return sqlite3_column_double(stmt_, column);
}

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its byte count because the fetch may convert the value to UTF-8
    // and so change its size.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) {
        requireValue(column);
        throw SqliteError(SqliteDatabase::describe(db_, SQLITE_NOMEM), SQLITE_NOMEM); // the conversion ran out of memory
    }
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

std::optional<qint64> SqliteStatement::optionalInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    // A failed conversion also gives no pointer but is not NULL, so it goes on to text(), which
    // throws.
    if (!sqlite3_column_text(stmt_, column) && isNull(column))
        return std::nullopt;
    return text(column);
}

bool SqliteStatement::sameText(int column, int other) const
{
    // The types are checked before any text is fetched, since a conversion would make them
    // unreliable. The number 1 and the text "1" therefore do not match.
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT || sqlite3_column_type(stmt_, other) != SQLITE_TEXT)
        return false;
    const void* a = sqlite3_column_text(stmt_, column);
    const void* b = sqlite3_column_text(stmt_, other);
    const int size = sqlite3_column_bytes(stmt_, column);
    return a && b && size == sqlite3_column_bytes(stmt_, other) && std::memcmp(a, b, size_t(size)) == 0;
}
