// The error store: "diagnostics/history.sqlite" below the data root, in
// write-ahead-log mode, holding the newest 2000 records. It is never kept
// open: each caller opens a connection, runs one or two operations and lets
// it go. Every value reaches SQLite as a bound parameter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "diagnostics/error_record.h"

struct sqlite3;

namespace kelvara {

// One open connection; closed when it goes away. Use on one thread only.
class ErrorStore {
 public:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit ErrorStore(std::unique_ptr<sqlite3, Closer> db) : db_(std::move(db)) {}
  sqlite3* handle() const { return db_.get(); }

 private:
  std::unique_ptr<sqlite3, Closer> db_;
};

// The most rows the store keeps.
inline constexpr std::uint32_t kErrorStoreCapacity = 2000;

// data_root / "diagnostics" / "history.sqlite".
std::filesystem::path error_store_path(const std::filesystem::path& data_root);

// Creates the parent folders, opens the file, sets WAL mode and a 5 s busy
// time-out, creates the table, adds the columns an older file lacks and the
// unique index on report ids. Io for the folder, Sqlite for the rest.
std::expected<ErrorStore, LauncherError> open_error_store(const std::filesystem::path& file);
// The same at the data root; failures as display texts.
std::expected<ErrorStore, std::string> open_error_store_at(const std::filesystem::path& data_root);

// Stores the record with summary, log excerpt and context redacted, then
// trims the table to the newest 2000 rows. A duplicate report id fails.
std::expected<void, LauncherError> insert_error_record(ErrorStore& store,
                                                       const ErrorRecord& record);

// The newest min(limit, 2000) records, newest first. Rows stored without a
// report id are listed as "legacy-" followed by their row id. Strict: a value
// of the wrong type fails the whole listing.
std::expected<std::vector<ErrorRecord>, LauncherError> recent_error_records(ErrorStore& store,
                                                                            std::uint32_t limit);

// Among the newest min(limit, 200) records, those not yet sent, oldest first.
std::expected<std::vector<ErrorRecord>, LauncherError> pending_error_records(ErrorStore& store,
                                                                             std::uint32_t limit);

// Records one delivery attempt: the status, one more attempt, the time now.
// A "legacy-N" id marks the row N that has no report id. An id that matches
// no row changes nothing and is no error.
std::expected<void, LauncherError> set_delivery_status(ErrorStore& store,
                                                       std::string_view report_id,
                                                       DeliveryStatus status);

// Open, list the newest records, close; failures as display texts.
std::expected<std::vector<ErrorRecord>, std::string> recent_error_records(
    const std::filesystem::path& data_root, std::uint32_t limit);

// Open, insert, close; failures as display texts.
std::expected<void, std::string> store_error_record(const std::filesystem::path& data_root,
                                                    const ErrorRecord& record);

}  // namespace kelvara
