/*
 * Wraps SQLite prepared statements. prepare compiles one statement and can return the unparsed
 * rest. The bind methods attach values, with text first forced to valid UTF-8. step and run
 * execute the statement, and the column readers demand an exact storage class plus valid UTF-8
 * text. Each Statement owns its sqlite3_stmt through a unique_ptr with Finalizer, so the handle is
 * finalized when the object goes away. run_batch chains prepare and run over a multi-statement
 * script. Errors carry sqlite3_errmsg text, taken right after the failing call.
 */
#include "diagnostics/sqlite_statement.h"

#include <limits>

#include "diagnostics/crash_excerpt.h"

namespace kelvara::sql {
namespace {

// These are storage-class names for error messages; any code not listed is reported as "Null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Text counts as valid exactly when repairing it leaves it unchanged.
bool is_valid_utf8(std::string_view bytes) { return to_valid_utf8(bytes) == bytes; }

}  // namespace

SqliteError last_error(sqlite3* db) { return SqliteError{sqlite3_errmsg(db)}; }

std::expected<Statement, SqliteError> Statement::prepare(sqlite3* db, std::string_view sql,
                                                         std::string_view* tail) {
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  // sqlite3_prepare_v2 takes the length as int, so longer input is refused before the cast.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(SqliteError{"statement too long"});
  }
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &rest);
  // The handle is wrapped before rc is checked, so it is finalized even when preparation fails.
  Statement statement(db, raw);
  if (rc != SQLITE_OK) return std::unexpected(last_error(db));
  // rest points into sql's own buffer. For "CREATE ...; INSERT ...;" the tail starts right after
  // the first semicolon.
  if (tail) *tail = sql.substr(static_cast<std::size_t>(rest - sql.data()));
  return statement;
}

// Every text goes in as valid UTF-8, each ill-formed piece one U+FFFD: rows
// are read back strictly, so one stray byte would fail every later listing
// (and with it every report flush) until the row is trimmed away.
std::expected<void, SqliteError> Statement::bind_text(int index, std::string_view value) {
  const std::string text = to_valid_utf8(value);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because text is a local that is destroyed when
  // this returns.
  if (sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<void, SqliteError> Statement::bind_optional_text(
    int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

std::expected<void, SqliteError> Statement::bind_int(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<void, SqliteError> Statement::bind_null(int index) {
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<bool, SqliteError> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_));
}

std::expected<void, SqliteError> Statement::run() {
  // Blank or comment-only SQL prepares to a null handle, and running it does nothing.
  if (!statement_) return {};
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// A NULL column fails here as type "Null"; nullable columns go through optional_text.
std::expected<std::string, SqliteError> Statement::text(int column) const {
  const int type = sqlite3_column_type(statement_.get(), column);
  if (type != SQLITE_TEXT) {
    return std::unexpected(SqliteError{std::string("Invalid column type ") + type_name(type) +
                                       " at index: " + std::to_string(column) +
                                       ", name: " + sqlite3_column_name(statement_.get(), column)});
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  // The byte count is taken after sqlite3_column_text, which is the order SQLite requires. A null
  // pointer is read as an empty string.
  std::string value(data ? data : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
  if (!is_valid_utf8(value)) {
    return std::unexpected(SqliteError{"Conversion error from type Text at index: " +
                                       std::to_string(column) + ", invalid utf-8 sequence"});
  }
  return value;
}

std::expected<std::optional<std::string>, SqliteError> Statement::optional_text(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::expected<std::optional<std::int64_t>, SqliteError> Statement::optional_integer(
    int column) const {
  const int type = sqlite3_column_type(statement_.get(), column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) {
    return std::unexpected(SqliteError{std::string("Invalid column type ") + type_name(type) +
                                       " at index: " + std::to_string(column) +
                                       ", name: " + sqlite3_column_name(statement_.get(), column)});
  }
  // This is reached only for SQLITE_INTEGER, so no conversion happens.
  return sqlite3_column_int64(statement_.get(), column);
}

std::expected<void, SqliteError> run_batch(sqlite3* db, std::string_view sql) {
  // Each pass prepares and runs one statement, then continues with its tail.
  while (!sql.empty()) {
    std::string_view tail;
    auto statement = Statement::prepare(db, sql, &tail);
    if (!statement) return std::unexpected(statement.error());
    if (auto done = statement->run(); !done) return done;
    // The loop stops if the tail did not shrink, so it cannot run forever. Trailing blanks end it
    // through the empty check instead.
    if (tail.size() >= sql.size()) break;
    sql = tail;
  }
  return {};
}

}  // namespace kelvara::sql
