// A fresh data root per test and a raw SQLite handle for looking at, or
// tampering with, the store the way another program would.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "diagnostics/error_record.h"
#include "diagnostics/error_store.h"

namespace kelvara::testing {

// Creates a unique folder under the system temp directory with mkdtemp, and on destruction removes
// it with all its contents, ignoring errors.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-diag-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer it is given, so it needs a mutable copy reached
    // through data().
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Deleter that closes the connection with sqlite3_close_v2 when the RawDb goes away.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using RawDb = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens a second connection to the file; the 5-second busy timeout lets it wait out the store's
// locks instead of failing at once.
inline RawDb open_raw(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  return RawDb(db);
}

// Runs fixed SQL of the test itself (no outside values).
inline void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
  // after a failed statement.
  ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
}

// Returns the first column of the first row as text, "<no row>" when there is no row and "<null>"
// for NULL, so tests compare plain strings.
inline std::string single_text(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW) return "<no row>";
  const unsigned char* text = sqlite3_column_text(raw, 0);
  return text ? reinterpret_cast<const char*>(text) : "<null>";
}

// Builds a launcher ui_error record with the given phase and summary and no exit code; separate
// calls get distinct report ids.
inline ErrorRecord sample_record(std::string phase, std::string summary = "summary") {
  return new_error_record("launcher", "error", "ui_error", phase, "launcher",
                          ErrorDetails{.summary = std::move(summary),
                                       .log_excerpt = "details",
                                       .context_json = "",
                                       .exit_code = std::nullopt});
}

}  // namespace kelvara::testing
