// A small private layer over SQLite's prepared statements: every value is
// bound, never spliced into SQL, and the statement is finalized on every path.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvara::sql {

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The engine's message for the last failure on `db`.
SqliteError last_error(sqlite3* db);

class Statement {
 public:
  // Prepares the first statement of `sql`; `tail` (if given) receives the rest.
  static std::expected<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql,
                                                       std::string_view* tail = nullptr);

  bool empty() const { return !statement_; }

  std::expected<void, SqliteError> bind_text(int index, std::string_view value);
  std::expected<void, SqliteError> bind_optional_text(int index,
                                                      const std::optional<std::string>& value);
  std::expected<void, SqliteError> bind_int(int index, std::int64_t value);
  std::expected<void, SqliteError> bind_null(int index);

  // True while a row is available; false when done.
  std::expected<bool, SqliteError> step();
  // Steps to the end, discarding rows.
  std::expected<void, SqliteError> run();

  // Strict column readers: the storage class must match; text must be UTF-8.
  std::expected<std::string, SqliteError> text(int column) const;
  std::expected<std::optional<std::string>, SqliteError> optional_text(int column) const;
  std::expected<std::optional<std::int64_t>, SqliteError> optional_integer(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// Runs every statement of a fixed batch in turn (no values are involved).
std::expected<void, SqliteError> run_batch(sqlite3* db, std::string_view sql);

}  // namespace kelvara::sql
