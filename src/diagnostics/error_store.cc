/*
 * Persists error records in one SQLite table and reads them back. Opening a store creates the
 * folder and file, then prepares the schema in a fixed order: the full table for a new file, then
 * the columns an older table lacks, then the partial unique index on report ids. This set-up is
 * retried while another process holds the lock. Inserts redact free text and then trim the table
 * to its capacity. Listings read rows newest first by row id and feed the pending list, whose
 * delivery attempts are written back through set_delivery_status; the path-based wrappers open one
 * connection per call and turn errors into display texts.
 */
#include "diagnostics/error_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/sqlite_statement.h"

namespace kelvara {
namespace {

// For a new file this creates the table with every column. On an existing table CREATE TABLE IF
// NOT EXISTS does nothing, which is why kAddedColumns is applied afterwards.
constexpr std::string_view kSchemaBatch =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS errors ("
    "id INTEGER PRIMARY KEY, "
    "report_id TEXT, "
    "occurred_at TEXT NOT NULL, "
    "source TEXT NOT NULL DEFAULT 'launcher', "
    "severity TEXT NOT NULL DEFAULT 'error', "
    "event_kind TEXT NOT NULL DEFAULT '', "
    "fingerprint TEXT NOT NULL DEFAULT '', "
    "phase TEXT NOT NULL, "
    "version TEXT NOT NULL, "
    "launcher_version TEXT NOT NULL DEFAULT '', "
    "os TEXT NOT NULL DEFAULT '', "
    "arch TEXT NOT NULL DEFAULT '', "
    "exit_code INTEGER, "
    "summary TEXT NOT NULL, "
    "log_excerpt TEXT NOT NULL, "
    "context_json TEXT NOT NULL DEFAULT '', "
    "delivery_status TEXT NOT NULL DEFAULT 'queued', "
    "attempt_count INTEGER NOT NULL DEFAULT 0, "
    "last_attempt_at TEXT)";

struct AddedColumn {
  std::string_view name;
  std::string_view declaration;
};

// The columns an older store lacks, in the order they are added.
constexpr std::array<AddedColumn, 12> kAddedColumns = {{
    {"delivery_status", "TEXT NOT NULL DEFAULT 'queued'"},
    {"report_id", "TEXT"},
    {"source", "TEXT NOT NULL DEFAULT 'launcher'"},
    {"severity", "TEXT NOT NULL DEFAULT 'error'"},
    {"event_kind", "TEXT NOT NULL DEFAULT ''"},
    {"fingerprint", "TEXT NOT NULL DEFAULT ''"},
    {"launcher_version", "TEXT NOT NULL DEFAULT ''"},
    {"os", "TEXT NOT NULL DEFAULT ''"},
    {"arch", "TEXT NOT NULL DEFAULT ''"},
    {"context_json", "TEXT NOT NULL DEFAULT ''"},
    {"attempt_count", "INTEGER NOT NULL DEFAULT 0"},
    {"last_attempt_at", "TEXT"},
}};

// The index is partial, so any number of rows without a report id may coexist, while a second
// insert with an existing id fails with a constraint error.
constexpr std::string_view kIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS errors_report_id ON errors(report_id) "
    "WHERE report_id IS NOT NULL";

// Parameter numbers follow the ErrorRecord field order, which insert_error_record binds by
// position.
constexpr std::string_view kInsert =
    "INSERT INTO errors (report_id, occurred_at, source, severity, event_kind, fingerprint, "
    "phase, version, launcher_version, os, arch, exit_code, summary, log_excerpt, context_json, "
    "delivery_status, attempt_count, last_attempt_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// Row ids stand for insertion order. Everything outside the 2000 highest ids is deleted, so the
// 2001st insert removes the lowest id.
constexpr std::string_view kTrim =
    "DELETE FROM errors WHERE id NOT IN (SELECT id FROM errors ORDER BY id DESC LIMIT 2000)";

// Columns come in the order read_error_row expects. COALESCE gives each row a non-null id; for
// example, row 7 without a report id is listed as "legacy-7".
constexpr std::string_view kListing =
    "SELECT COALESCE(report_id, 'legacy-' || id), occurred_at, source, severity, event_kind, "
    "fingerprint, phase, version, launcher_version, os, arch, exit_code, summary, log_excerpt, "
    "context_json, delivery_status, attempt_count, last_attempt_at FROM errors "
    "ORDER BY id DESC LIMIT ?1";

// Rows stored without a report id are listed, and so delivered, under
// "legacy-ID"; the second term lets their attempts be recorded too, so they
// are not sent again by every flush.
constexpr std::string_view kMarking =
    "UPDATE errors SET delivery_status = ?1, attempt_count = attempt_count + 1, "
    "last_attempt_at = CAST(strftime('%s','now') AS TEXT) "
    "WHERE report_id = ?2 OR (report_id IS NULL AND 'legacy-' || id = ?2)";

// How far back pending_error_records looks, whatever limit is asked.
constexpr std::uint32_t kPendingWindow = 200;

template <class T>
std::expected<T, LauncherError> lift(std::expected<T, SqliteError> value) {
  if (!value) return std::unexpected(LauncherError(std::move(value.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// Reads the current column names (column 1 of each table_info row) and adds only the missing ones,
// in table order. A partly upgraded file is therefore finished and an up-to-date one is left
// untouched. The first failing step ends the upgrade, and columns already added stay, since no
// transaction wraps the ALTERs.
std::expected<void, SqliteError> add_missing_columns(sqlite3* db) {
  auto columns = sql::Statement::prepare(db, "PRAGMA table_info(errors)");
  if (!columns) return std::unexpected(columns.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = columns->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = columns->text(1);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  for (const AddedColumn& column : kAddedColumns) {
    if (std::ranges::find(names, column.name) != names.end()) continue;
    // Both parts are fixed names from the table above.
    const std::string alter = "ALTER TABLE errors ADD COLUMN " + std::string(column.name) + " " +
                              std::string(column.declaration);
    auto statement = sql::Statement::prepare(db, alter);
    if (!statement) return std::unexpected(statement.error());
    if (auto done = statement->run(); !done) return done;
  }
  return {};
}

// Reads the current row of a kListing statement by column position: 0–10 and 12–14 as text, 11 and
// 16 as integers, 15 as status text and 17 as optional text.
std::expected<ErrorRecord, SqliteError> read_error_row(const sql::Statement& row) {
  ErrorRecord record;
  std::string* texts[] = {&record.report_id, &record.occurred_at, &record.source,
                          &record.severity,  &record.event_kind,  &record.fingerprint,
                          &record.phase,     &record.version,     &record.launcher_version,
                          &record.os,        &record.arch};
  for (int column = 0; column < 11; ++column) {
    auto value = row.text(column);
    if (!value) return std::unexpected(value.error());
    *texts[column] = std::move(*value);
  }
  auto exit_code = row.optional_integer(11);
  if (!exit_code) return std::unexpected(exit_code.error());
  if (*exit_code) {
    // A stored exit code outside the int32 range fails the whole listing instead of being
    // truncated.
    if (**exit_code < std::numeric_limits<std::int32_t>::min() ||
        **exit_code > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(
          SqliteError{"Integer " + std::to_string(**exit_code) + " out of range at index 11"});
    }
    record.exit_code = static_cast<std::int32_t>(**exit_code);
  }
  std::string* more_texts[] = {&record.summary, &record.log_excerpt, &record.context_json};
  for (int column = 12; column < 15; ++column) {
    auto value = row.text(column);
    if (!value) return std::unexpected(value.error());
    *more_texts[column - 12] = std::move(*value);
  }
  auto status = row.text(15);
  if (!status) return std::unexpected(status.error());
  // Unknown status text reads as queued, so such a row counts as pending.
  record.delivery_status = parse_delivery_status(*status);
  auto attempts = row.optional_integer(16);
  if (!attempts) return std::unexpected(attempts.error());
  if (!*attempts)
    return std::unexpected(
        SqliteError{"Invalid column type Null at index: 16, name: attempt_count"});
  // attempt_count must be present and within 0..UINT32_MAX; otherwise the row, and with it the
  // listing, fails.
  if (**attempts < 0 || **attempts > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        SqliteError{"Integer " + std::to_string(**attempts) + " out of range at index 16"});
  }
  record.attempt_count = static_cast<std::uint32_t>(**attempts);
  auto last_attempt = row.optional_text(17);
  if (!last_attempt) return std::unexpected(last_attempt.error());
  // NULL stays empty, meaning no attempt has been recorded.
  record.last_attempt_at = std::move(*last_attempt);
  return record;
}

// The schema, the columns an older store lacks, and the index; idempotent.
std::expected<void, SqliteError> prepare_schema(sqlite3* db) {
  // The table must exist before table_info can list it. The index goes last because an older table
  // gets its report_id column only in the step before.
  if (auto done = sql::run_batch(db, kSchemaBatch); !done) return done;
  if (auto done = add_missing_columns(db); !done) return done;
  return sql::run_batch(db, kIndex);
}

}  // namespace

// sqlite3_close_v2 accepts a null handle, so an ErrorStore around a failed open can still be
// destroyed.
void ErrorStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::filesystem::path error_store_path(const std::filesystem::path& data_root) {
  return data_root / "diagnostics" / "history.sqlite";
}

std::expected<ErrorStore, LauncherError> open_error_store(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(LauncherError(IoError::from_errno(ec.value())));

  sqlite3* raw = nullptr;
  // NOMUTEX leaves the connection unserialized, in line with the one-thread use of ErrorStore; URI
  // lets the path be given as a file: URI.
  const int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before rc is checked, since SQLite can hand back a handle even when
  // opening fails, and that handle must still be closed.
  ErrorStore store{std::unique_ptr<sqlite3, ErrorStore::Closer>(raw)};
  if (rc != SQLITE_OK) {
    // Without a handle SQLite has no message of its own to give.
    return std::unexpected(
        LauncherError(raw ? sql::last_error(raw) : SqliteError{sqlite3_errstr(rc)}));
  }
  // Extended codes are on, so the busy check below masks with 0xff to reach the primary
  // SQLITE_BUSY.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);

  // Switching a new file to WAL takes an exclusive lock that SQLite does not
  // wait for, so two launchers creating the store at once can see "database
  // is locked" here; the set-up is idempotent, so try it again for as long as
  // the busy time-out would have waited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto done = prepare_schema(raw);
    // Stops on success, on any error other than busy, or once five seconds have passed. Otherwise
    // it waits 10 ms and reruns the whole schema set-up.
    if (done || (sqlite3_errcode(raw) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      if (!done) return std::unexpected(done.error());
      return store;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::expected<ErrorStore, std::string> open_error_store_at(const std::filesystem::path& data_root) {
  auto store = open_error_store(error_store_path(data_root));
  // The LauncherError becomes its display text, and the store is moved out so its handle stays
  // open for the caller.
  if (!store) return std::unexpected(store.error().display());
  return std::move(*store);
}

std::expected<void, LauncherError> insert_error_record(ErrorStore& store,
                                                       const ErrorRecord& record) {
  sqlite3* db = store.handle();
  auto insert = sql::Statement::prepare(db, kInsert);
  if (!insert) return std::unexpected(insert.error());
  const std::string_view texts[] = {record.report_id, record.occurred_at, record.source,
                                    record.severity,  record.event_kind,  record.fingerprint,
                                    record.phase,     record.version,     record.launcher_version,
                                    record.os,        record.arch};
  std::expected<void, SqliteError> bound;
  // The loop and the chained ifs stop at the first failed bind, and that error is returned;
  // texts[i] goes to parameter i+1.
  for (int i = 0; i < 11 && bound; ++i) bound = insert->bind_text(i + 1, texts[i]);
  if (bound) {
    bound = record.exit_code ? insert->bind_int(12, *record.exit_code) : insert->bind_null(12);
  }
  // Only summary, log excerpt and context are redacted on the way in; the record passed in keeps
  // its original text.
  if (bound) bound = insert->bind_text(13, redact_secrets(record.summary));
  if (bound) bound = insert->bind_text(14, redact_secrets(record.log_excerpt));
  if (bound) bound = insert->bind_text(15, redact_secrets(record.context_json));
  if (bound) bound = insert->bind_text(16, delivery_status_text(record.delivery_status));
  if (bound) bound = insert->bind_int(17, record.attempt_count);
  if (bound) bound = insert->bind_optional_text(18, record.last_attempt_at);
  if (!bound) return std::unexpected(bound.error());
  if (auto done = insert->run(); !done) return std::unexpected(done.error());

  // Trimming after every insert keeps the table at 2000 rows at most. If the trim fails, the new
  // row stays stored but an error is returned.
  auto trim = sql::Statement::prepare(db, kTrim);
  if (!trim) return std::unexpected(trim.error());
  return lift(trim->run());
}

std::expected<std::vector<ErrorRecord>, LauncherError> recent_error_records(ErrorStore& store,
                                                                            std::uint32_t limit) {
  auto listing = sql::Statement::prepare(store.handle(), kListing);
  if (!listing) return std::unexpected(listing.error());
  // A limit of 0 binds LIMIT 0 and gives an empty list; anything above 2000 is capped.
  if (auto bound = listing->bind_int(1, std::min(limit, kErrorStoreCapacity)); !bound) {
    return std::unexpected(bound.error());
  }
  std::vector<ErrorRecord> records;
  for (;;) {
    auto row = listing->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto record = read_error_row(*listing);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

std::expected<std::vector<ErrorRecord>, LauncherError> pending_error_records(ErrorStore& store,
                                                                             std::uint32_t limit) {
  // Sent rows are dropped after the window is taken. With limit 500, the newest 200 rows are read,
  // the sent ones removed and the rest reversed to oldest first. Unsent rows older than the window
  // are not returned.
  auto records = recent_error_records(store, std::min(limit, kPendingWindow));
  if (!records) return records;
  std::erase_if(*records,
                [](const ErrorRecord& r) { return r.delivery_status == DeliveryStatus::Sent; });
  std::ranges::reverse(*records);
  return records;
}

std::expected<void, LauncherError> set_delivery_status(ErrorStore& store,
                                                       std::string_view report_id,
                                                       DeliveryStatus status) {
  // Each call bumps attempt_count and stamps last_attempt_at with SQLite's current Unix seconds as
  // text, the same form as occurred_at.
  auto marking = sql::Statement::prepare(store.handle(), kMarking);
  if (!marking) return std::unexpected(marking.error());
  auto bound = marking->bind_text(1, delivery_status_text(status));
  if (bound) bound = marking->bind_text(2, report_id);
  if (!bound) return std::unexpected(bound.error());
  return lift(marking->run());
}

std::expected<std::vector<ErrorRecord>, std::string> recent_error_records(
    const std::filesystem::path& data_root, std::uint32_t limit) {
  // Each wrapper opens its own connection, which closes when store goes out of scope at return.
  auto store = open_error_store_at(data_root);
  if (!store) return std::unexpected(store.error());
  auto records = recent_error_records(*store, limit);
  if (!records) return std::unexpected(records.error().display());
  return std::move(*records);
}

std::expected<void, std::string> store_error_record(const std::filesystem::path& data_root,
                                                    const ErrorRecord& record) {
  auto store = open_error_store_at(data_root);
  if (!store) return std::unexpected(store.error());
  if (auto done = insert_error_record(*store, record); !done) {
    return std::unexpected(done.error().display());
  }
  return {};
}

}  // namespace kelvara
