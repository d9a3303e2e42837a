/*
 * Exercises error-report delivery against a local report server started from a Python script. Each
 * test works in a temp data root holding an active.json and a launch profile, whose report_url
 * points at a path on that server. The tests then call deliver_error_report, record_launcher_error
 * or flush_error_reports. The server writes one JSON line per request, which requests() reads back
 * to check method, path, headers and body. stored() reads the error store back to check delivery
 * status and attempt counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../unit/diagnostics/store_fixture.h"
#include "accounts/session.h"
#include "diagnostics/error_commands.h"
#include "diagnostics/error_store.h"
#include "diagnostics/reports.h"
#include "tests/support/fake_app.h"
#include "tests/support/test_server.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReportsTest : public ::testing::Test {
 protected:
  // The data dir, resources and executable all point into one temp dir. The session cache is reset
  // before the credential is seeded, so the session is built from this test's accessToken tok-123.
  ReportsTest() : server_({KELVARA_PYTHON, KELVARA_REPORT_SERVER}) {
    fake_.paths.data_dir = dir_.path();
    fake_.paths.resources = dir_.path();
    fake_.paths.executable = dir_.path() / "kelvara-launcher";
    accounts::reset_session_cache();
    credentials_.secret =
        R"({"accessToken":"tok-123","clientToken":"c","profileId":"p","profileName":"Steve","apiToken":null})";
    write_profile(server_.base_url() + "/report");
  }

  // Makes 1.0 the current version and writes its launch profile, whose report_url and
  // installation_id tell delivery where to send. Tests call it again to repoint report_url.
  void write_profile(const std::string& report_url) {
    const fs::path version = dir_.path() / "versions" / "1.0";
    fs::create_directories(version);
    std::ofstream(dir_.path() / "active.json")
        << R"({"current": "1.0", "previous": null, "confirmed": false})";
    json profile = {{"java", "java"},
                    {"working_directory", "."},
                    {"main_class", "Main"},
                    {"classpath", {"a.jar"}},
                    {"jvm_args", json::array()},
                    {"game_args", json::array()},
                    {"pack_version", "1.0"},
                    {"installation_id", "inst-7"},
                    {"report_url", report_url},
                    {"report_token_file", nullptr}};
    std::ofstream(version / "launch-profile.json") << profile.dump();
  }

  // The requests the server has logged by now (it logs before answering).
  std::vector<json> requests() {
    std::string out;
    // Polls for a fixed 300 ms instead of waiting for a count, so late lines still arrive; each
    // call consumes what it reads, which is why a later call can come back empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
      out += server_.read_available_output();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<json> lines;
    std::size_t start = 0;
    // Each complete line is parsed as JSON; a trailing line without a newline is left unparsed.
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(json::parse(out.substr(start, end - start)));
    }
    return lines;
  }

  std::vector<ErrorRecord> stored() {
    // The limit of 2000 is far above the 150 rows any test here inserts, so every row comes back.
    auto records = recent_error_records(dir_.path(), 2000);
    EXPECT_TRUE(records) << records.error();
    return records.value_or(std::vector<ErrorRecord>{});
  }

  void insert(const ErrorRecord& record) {
    auto store = open_error_store_at(dir_.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(insert_error_record(*store, record));
  }

  testing::TempDir dir_;
  testing::FakeApp fake_;
  testing::MemoryCredentials credentials_;
  // app_ takes credentials_ rather than fake_'s own store, so what tests write to
  // credentials_.secret is what the session reads.
  App app_{fake_.paths,   credentials_,  fake_.events,     fake_.processes,
           fake_.folders, fake_.control, fake_.background, fake_.updater};
  testing::TestServer server_;
};

// The body has sorted keys and a two-space indent. The password= value in the summary becomes
// [REDACTED], and the user name in the home path of the log excerpt becomes [USER].
// installation_id comes from the destination.
TEST_F(ReportsTest, SendsTheExactBodyAndHeaders) {
  ErrorRecord record;
  record.report_id = "game-1700000000-42-7";
  record.occurred_at = "1700000000";
  record.source = "minecraft";
  record.severity = "critical";
  record.event_kind = "process_exit";
  record.fingerprint = std::string(64, 'a');
  record.phase = "game";
  record.version = "1.0";
  record.launcher_version = "0.2.6";
  record.os = "linux";
  record.arch = "x86_64";
  record.exit_code = -1;
  record.summary = "Игра завершилась password=hunter2";
  record.log_excerpt = "line\n\"quoted\" /home/anna/x";
  record.context_json = R"({"pid":42})";
  ReportDestination destination{server_.base_url() + "/report", "inst-7"};

  ASSERT_TRUE(deliver_error_report(destination, record, "tok-123"));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/report");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer tok-123");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(seen[0]["body"],
            "{\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"context_json\": \"{\\\"pid\\\":42}\",\n"
            "  \"event_kind\": \"process_exit\",\n"
            "  \"exit_code\": -1,\n"
            "  \"fingerprint\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"installation_id\": \"inst-7\",\n"
                "  \"launcher_version\": \"0.2.6\",\n"
                "  \"log_excerpt\": \"line\\n\\\"quoted\\\" /home/[USER]/x\",\n"
                "  \"occurred_at\": \"1700000000\",\n"
                "  \"os\": \"linux\",\n"
                "  \"pack_version\": \"1.0\",\n"
                "  \"phase\": \"game\",\n"
                "  \"report_id\": \"game-1700000000-42-7\",\n"
                "  \"severity\": \"critical\",\n"
                "  \"source\": \"minecraft\",\n"
                "  \"summary\": \"Игра завершилась password=[REDACTED]\"\n"
                "}");
}

TEST_F(ReportsTest, ChecksComeFirstAndSendNothing) {
  ErrorRecord record = testing::sample_record("x");
  struct Case {
    ReportDestination destination;
    std::string token;
    std::string error;
  };
  // Every case fails before anything is sent. The missing URL is reported ahead of the empty
  // token, and a plain http URL or one carrying user info is refused as unsafe.
  const Case cases[] = {
      {{std::nullopt, "i"}, "", "report URL is not configured"},
      {{server_.base_url() + "/report", "i"}, "", "drasl access token is empty"},
      {{"http://example.com/report", "i"}, "t", "unsafe update URL: http://example.com/report"},
      {{"https://user:pw@127.0.0.1/report", "i"},
       "t",
       "unsafe update URL: https://user:pw@127.0.0.1/report"},
  };
  for (const Case& c : cases) {
    auto sent = deliver_error_report(c.destination, record, c.token);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(ReportsTest, RecordLauncherErrorStoresRedactedAndDeliversAtOnce) {
  // A 41-character phase is cut to 40. The summary of 501 two-byte letters and a space ends at
  // 1000 bytes, which is 500 letters. The returned id starts with the cut phase and a dash.
  const std::string phase(41, 'p');
  std::string cyrillic_summary;
  for (int i = 0; i < 501; ++i) cyrillic_summary += "ж";
  auto id = record_launcher_error(app_, phase, cyrillic_summary + " ", "stack at Bearer abc.def",
                                  std::nullopt);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(id->starts_with(std::string(40, 'p') + "-"));

  auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].report_id, *id);
  EXPECT_EQ(records[0].phase, std::string(40, 'p'));
  EXPECT_EQ(records[0].summary.size(), 1000u) << "500 two-byte letters";
  EXPECT_EQ(records[0].severity, "error");
  EXPECT_EQ(records[0].event_kind, "ui_error");
  EXPECT_EQ(records[0].log_excerpt, "stack at Bearer [REDACTED]");
  // Delivery happens inside the call, so the stored row is already Sent after one attempt.
  EXPECT_EQ(records[0].delivery_status, DeliveryStatus::Sent);
  EXPECT_EQ(records[0].attempt_count, 1u);

  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  const json body = json::parse(seen[0]["body"].get<std::string>());
  EXPECT_EQ(body["log_excerpt"], "stack at Bearer [REDACTED]");
  EXPECT_EQ(body["installation_id"], "inst-7");
  // A launcher error is sent with pack_version "launcher" and a null exit_code.
  EXPECT_EQ(body["pack_version"], "launcher");
  EXPECT_TRUE(body["exit_code"].is_null());

  // An empty phase gives an id starting with "-", and an explicit severity is kept. stored() lists
  // the newest row first, so index 0 is this warning.
  auto warning = record_launcher_error(app_, "", "s", "d", "warning");
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("-"));
  EXPECT_EQ(stored()[0].severity, "warning");
}

TEST_F(ReportsTest, FailedDeliveryIsRetriedByTheNextFlush) {
  // With report_url on /fail, the first flush counts 0 sent and leaves the row Failed after one
  // attempt. Once repointed to /report, the next flush retries that Failed row.
  write_profile(server_.base_url() + "/fail");
  ErrorRecord record = testing::sample_record("retry");
  insert(record);
  auto flushed = flush_error_reports(app_);
  ASSERT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(*flushed, 0u);
  EXPECT_EQ(stored()[0].delivery_status, DeliveryStatus::Failed);
  EXPECT_EQ(stored()[0].attempt_count, 1u);

  write_profile(server_.base_url() + "/report");
  flushed = flush_error_reports(app_);
  ASSERT_TRUE(flushed);
  EXPECT_EQ(*flushed, 1u);
  EXPECT_EQ(stored()[0].delivery_status, DeliveryStatus::Sent);
  EXPECT_EQ(stored()[0].attempt_count, 2u);
  // Two requests are logged, since the failed attempt also reached the server.
  EXPECT_EQ(requests().size(), 2u);

  // value_or(99) turns a flush error into a mismatch instead of a crash.
  EXPECT_EQ(flush_error_reports(app_).value_or(99), 0u) << "a sent record is not resent";
  EXPECT_TRUE(requests().empty());
}

// 150 queued rows are inserted, but one flush sends only the 100 newest, oldest of them first:
// ids[50] through ids[149] in order.
TEST_F(ReportsTest, FlushSendsTheNewestHundredOldestFirst) {
  write_profile(server_.base_url() + "/bulk");
  std::vector<std::string> ids;
  {
    auto store = open_error_store_at(dir_.path());
    ASSERT_TRUE(store);
    testing::exec(store->handle(), "BEGIN");
    for (int i = 0; i < 150; ++i) {
      ErrorRecord record = testing::sample_record("bulk");
      ids.push_back(record.report_id);
      ASSERT_TRUE(insert_error_record(*store, record));
    }
    testing::exec(store->handle(), "COMMIT");
  }
  auto flushed = flush_error_reports(app_);
  ASSERT_TRUE(flushed);
  EXPECT_EQ(*flushed, 100u);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 100u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["report_id"], ids[50 + i]);
  }
  auto records = stored();
  // The 50 oldest rows stay Queued; back() is the oldest, because stored() lists newest first.
  EXPECT_EQ(records.back().delivery_status, DeliveryStatus::Queued) << "older rows untouched";
}

// Three flushes fail for different reasons: no credentials, an http report URL, then no
// active.json. Each one marks both rows Failed, adds an attempt (hence 3) and sends no request.
TEST_F(ReportsTest, WithoutSessionBuildOrSafeAddressEveryRecordIsMarkedFailed) {
  insert(testing::sample_record("a"));
  insert(testing::sample_record("b"));

  credentials_.secret.reset();
  accounts::reset_session_cache();
  EXPECT_EQ(flush_error_reports(app_).value_or(99), 0u);

  credentials_.secret =
      R"({"accessToken":"t","clientToken":"c","profileId":"p","profileName":"n"})";
  accounts::reset_session_cache();
  write_profile("http://example.com/report");
  EXPECT_EQ(flush_error_reports(app_).value_or(99), 0u);

  fs::remove(dir_.path() / "active.json");
  EXPECT_EQ(flush_error_reports(app_).value_or(99), 0u);

  for (const ErrorRecord& record : stored()) {
    EXPECT_EQ(record.delivery_status, DeliveryStatus::Failed);
    EXPECT_EQ(record.attempt_count, 3u);
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace kelvara
