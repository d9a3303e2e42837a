#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace kelvara {
namespace {

using testing::exec;
using testing::open_raw;
using testing::sample_record;
using testing::single_text;

class ErrorStoreTest : public ::testing::Test {
 protected:
  // Moves the store out of the expected result; the EXPECT reports the open error text when there
  // is one.
  ErrorStore open() {
    auto store = open_error_store_at(root_.path());
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }
  // The store's file location is derived from the root, so tests can reach the file without
  // opening the store.
  std::filesystem::path file() const { return error_store_path(root_.path()); }
  testing::TempDir root_;
};

TEST_F(ErrorStoreTest, FreshStoreHasSchemaIndexAndWal) {
  { ErrorStore store = open(); }
  ASSERT_TRUE(std::filesystem::is_regular_file(file()));
  auto db = open_raw(file());
  // The journal mode belongs to the file, so the raw connection sees the WAL mode the store set.
  EXPECT_EQ(single_text(db.get(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(single_text(db.get(), "SELECT count(*) FROM pragma_table_info('errors')"), "19");
  // The unique index is partial: only non-null report ids must be unique, so rows without an id
  // are not constrained by it.
  EXPECT_EQ(single_text(db.get(), "SELECT sql FROM sqlite_master WHERE name = 'errors_report_id'"),
            "CREATE UNIQUE INDEX errors_report_id ON errors(report_id) WHERE report_id IS NOT "
            "NULL");
}

TEST_F(ErrorStoreTest, InsertRedactsAndListsNewestFirst) {
  ErrorStore store = open();
  ErrorRecord first = sample_record("one", "password=hunter2");
  first.log_excerpt = "Authorization: Bearer tok at /home/ivan/x";
  first.context_json = R"({"note":"password: x"})";
  first.exit_code = -5;
  ASSERT_TRUE(insert_error_record(store, first));
  ASSERT_TRUE(insert_error_record(store, sample_record("two")));

  auto listed = recent_error_records(store, 10);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].phase, "two");
  const ErrorRecord& back = (*listed)[1];
  EXPECT_EQ(back.report_id, first.report_id);
  // Redaction happens on insert, so the stored summary differs from the one the caller passed.
  EXPECT_EQ(back.summary, "password=[REDACTED]");
  // The header name becomes key=[REDACTED], the token after it is redacted too, and the user name
  // in the home path becomes [USER].
  EXPECT_EQ(back.log_excerpt, "Authorization=[REDACTED] [REDACTED] at /home/[USER]/x");
  // Redaction treats the JSON as plain text, so the value runs to the end and takes the closing
  // quote and brace with it.
  EXPECT_EQ(back.context_json, R"({"note":"password=[REDACTED])");
  EXPECT_EQ(back.exit_code, -5);
  EXPECT_EQ(back.fingerprint, first.fingerprint);
  EXPECT_EQ(first.summary, "password=hunter2") << "the caller's record is left as it was";

  // A limit of zero returns an empty list, not an error.
  EXPECT_TRUE(recent_error_records(store, 0)->empty());
}

TEST_F(ErrorStoreTest, DuplicateReportIdFailsAndKeepsFirstRow) {
  ErrorStore store = open();
  ErrorRecord record = sample_record("dup", "first");
  ASSERT_TRUE(insert_error_record(store, record));
  record.summary = "second";
  // A second insert with the same report_id is refused by the unique index and leaves the first
  // row's summary as it was.
  EXPECT_FALSE(insert_error_record(store, record));
  auto listed = recent_error_records(store, 10);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].summary, "first");
}

TEST_F(ErrorStoreTest, KeepsTheNewest2000) {
  ErrorStore store = open();
  // All 2001 inserts run inside one outer transaction, so insert_error_record must work within a
  // transaction the caller has opened.
  exec(store.handle(), "BEGIN");
  std::string first_id;
  for (int i = 0; i < 2001; ++i) {
    ErrorRecord record = sample_record("bulk");
    if (i == 0) first_id = record.report_id;
    ASSERT_TRUE(insert_error_record(store, record));
  }
  exec(store.handle(), "COMMIT");
  auto listed = recent_error_records(store, 5000);
  ASSERT_TRUE(listed);
  // 2001 inserts leave 2000 rows: the first record inserted, the oldest, is pruned, so the last
  // row listed is not that one.
  EXPECT_EQ(listed->size(), 2000u);
  EXPECT_NE(listed->back().report_id, first_id);
  EXPECT_EQ(single_text(store.handle(), "SELECT count(*) FROM errors"), "2000");
}

TEST_F(ErrorStoreTest, TwoThreadsInsertingAtOnceLoseNothing) {
  constexpr int kPerThread = 60;
  std::atomic<int> failures{0};
  auto work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      // Each iteration opens its own connection, so the two threads contend for the file instead
      // of sharing a handle, and every insert is still expected to succeed.
      auto store = open_error_store_at(root_.path());
      if (!store || !insert_error_record(*store, sample_record("race"))) ++failures;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ErrorStore store = open();
  // All 120 inserts, 60 from each thread, are present.
  EXPECT_EQ(recent_error_records(store, 5000)->size(), 2u * kPerThread);
}

TEST_F(ErrorStoreTest, PendingIsUnsentAmongNewestOldestFirst) {
  ErrorStore store = open();
  std::vector<std::string> ids;
  exec(store.handle(), "BEGIN");
  for (int i = 0; i < 150; ++i) {
    ErrorRecord record = sample_record("p");
    ids.push_back(record.report_id);
    ASSERT_TRUE(insert_error_record(store, record));
  }
  exec(store.handle(), "COMMIT");
  // Marks ids 50, 60, …, 140 as sent, which is ten of the newest hundred.
  for (int i = 50; i < 150; i += 10) {
    ASSERT_TRUE(set_delivery_status(store, ids[i], DeliveryStatus::Sent));
  }
  ASSERT_TRUE(set_delivery_status(store, ids[51], DeliveryStatus::Failed));
  // Only the newest 100 rows (ids 50 to 149) are considered. Dropping the ten sent ones leaves 90,
  // oldest first, so ids[50], being sent, is skipped and ids[51] leads.
  auto pending = pending_error_records(store, 100);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 90u);
  EXPECT_EQ(pending->front().report_id, ids[51]);
  EXPECT_EQ(pending->front().delivery_status, DeliveryStatus::Failed);
  // Setting a status counts as an attempt: attempt_count goes to 1 and a time is stamped.
  EXPECT_EQ(pending->front().attempt_count, 1u);
  EXPECT_TRUE(pending->front().last_attempt_at.has_value());
  EXPECT_EQ(pending->back().report_id, ids[149]);
}

TEST_F(ErrorStoreTest, MarkingUnknownIdChangesNothing) {
  ErrorStore store = open();
  ASSERT_TRUE(insert_error_record(store, sample_record("m")));
  // An unknown id is not an error: the call succeeds and no row's attempt count moves.
  EXPECT_TRUE(set_delivery_status(store, "nobody-1-2-3", DeliveryStatus::Sent));
  EXPECT_EQ(recent_error_records(store, 1)->front().attempt_count, 0u);
}

TEST_F(ErrorStoreTest, StrictListingRefusesForeignValues) {
  ErrorStore store = open();
  ASSERT_TRUE(insert_error_record(store, sample_record("x")));
  // Unknown status text read from the database falls back to Queued instead of failing the
  // listing.
  exec(store.handle(), "UPDATE errors SET delivery_status = 'SENT'");
  EXPECT_EQ(recent_error_records(store, 1)->front().delivery_status, DeliveryStatus::Queued);

  // An exit code stored as text makes the listing fail, and the error names the Text type.
  exec(store.handle(), "UPDATE errors SET exit_code = 'boom'");
  auto listed = recent_error_records(store, 10);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().display().find("Text"), std::string::npos) << listed.error().display();
  // The overload taking a root opens the store itself and returns the error as a plain string
  // equal to the display text.
  auto by_root = recent_error_records(root_.path(), 10);
  ASSERT_FALSE(by_root);
  EXPECT_EQ(by_root.error(), listed.error().display());

  // 4294967296 is 2^32, which does not fit the exit code's type, so the row is refused rather than
  // truncated.
  exec(store.handle(), "UPDATE errors SET exit_code = 4294967296");
  EXPECT_FALSE(recent_error_records(store, 10));
  // A summary whose bytes are not UTF-8 also fails the listing.
  exec(store.handle(), "UPDATE errors SET exit_code = NULL, summary = CAST(x'ff' AS TEXT)");
  EXPECT_FALSE(recent_error_records(store, 10));
}

TEST_F(ErrorStoreTest, MigratesAnOldStoreAndMarksLegacyRows) {
  std::filesystem::create_directories(file().parent_path());
  {
    auto db = open_raw(file());
    // Builds a table with only seven columns and two rows, the layout the migration has to
    // upgrade.
    exec(db.get(),
         "CREATE TABLE errors (id INTEGER PRIMARY KEY, occurred_at TEXT NOT NULL, "
         "phase TEXT NOT NULL, version TEXT NOT NULL, exit_code INTEGER, "
         "summary TEXT NOT NULL, log_excerpt TEXT NOT NULL);"
         "INSERT INTO errors (occurred_at, phase, version, exit_code, summary, log_excerpt) "
         "VALUES ('100', 'game', '1.0', 1, 'old one', 'log1'), "
         "('200', 'game', '1.0', NULL, 'old two', 'log2');");
  }
  // Opening migrates the table in place: the old columns keep their positions and the new ones are
  // appended in this order.
  ErrorStore store = open();
  {
    std::vector<std::string> columns;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(store.handle(), "SELECT name FROM pragma_table_info('errors') ORDER BY cid",
                       -1, &raw, nullptr);
    while (sqlite3_step(raw) == SQLITE_ROW) {
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    }
    sqlite3_finalize(raw);
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "id", "occurred_at", "phase", "version", "exit_code", "summary",
                           "log_excerpt", "delivery_status", "report_id", "source", "severity",
                           "event_kind", "fingerprint", "launcher_version", "os", "arch",
                           "context_json", "attempt_count", "last_attempt_at"}));
  }
  auto listed = recent_error_records(store, 10);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  const ErrorRecord& newest = (*listed)[0];
  // Migrated rows get ids of "legacy-" plus their row id, a source of "launcher", a severity of
  // "error" and an empty event kind.
  EXPECT_EQ(newest.report_id, "legacy-2");
  EXPECT_EQ(newest.source, "launcher");
  EXPECT_EQ(newest.severity, "error");
  EXPECT_EQ(newest.event_kind, "");
  EXPECT_EQ(newest.delivery_status, DeliveryStatus::Queued);
  EXPECT_EQ(newest.attempt_count, 0u);
  EXPECT_FALSE(newest.last_attempt_at);
  // Listing is newest first, so index 1 is the first old row, the one with exit code 1.
  EXPECT_EQ((*listed)[1].exit_code, 1);

  // A legacy row's attempt is recorded, so a flush does not resend it for ever.
  ASSERT_TRUE(set_delivery_status(store, "legacy-2", DeliveryStatus::Sent));
  // Once legacy-2 is marked sent, only legacy-1 is still pending.
  auto pending = pending_error_records(store, 100);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().report_id, "legacy-1");

  // New records sit beside legacy rows; reopening changes nothing.
  ASSERT_TRUE(insert_error_record(store, sample_record("new")));
  // A second open of the migrated store leaves all three rows readable.
  ErrorStore again = open();
  EXPECT_EQ(recent_error_records(again, 10)->size(), 3u);
}

TEST_F(ErrorStoreTest, FolderThatCannotBeCreatedIsAnIoError) {
  std::filesystem::create_directories(root_.path());
  { std::ofstream blocker(root_.path() / "diagnostics"); }
  auto store = open_error_store_at(root_.path());
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("os error"), std::string::npos) << store.error();
}

}  // namespace
}  // namespace kelvara
