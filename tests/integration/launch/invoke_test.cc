// The launch as a user's tool runs it: kelvara-invoke with the session in a
// real keyring (with_keyring.sh gives a private one and a throw-away home),
// an installed probe build, and a report server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "accounts/session.h"
#include "diagnostics/error_store.h"
#include "platform/linux/linux_platform.h"
#include "probe_fixture.h"
#include "tests/support/test_server.h"

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Runs the real command-line tool end to end. It is skipped unless KELVARA_TEST_KEYRING is set,
// and XDG_DATA_HOME is read from that environment.
TEST(InvokeLaunchGame, StartsTheProbeAndRecordsAndReportsItsExit) {
  if (std::getenv("KELVARA_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs with_keyring.sh";
  ASSERT_FALSE(testing::compiled_probe().empty()) << "javac or jar could not build the probe";
  const fs::path data_root = fs::path(std::getenv("XDG_DATA_HOME")) / "game.kelvara.launcher";
  testing::TempFolder resources;
  write_file(resources.path() / "service-config.json",
             R"({"auth_api": "http://127.0.0.1:1/authlib-injector",
                 "server_address": "play.kelvara.test:25570"})");
  testing::TestServer server({KELVARA_PYTHON, KELVARA_LAUNCH_REPORT_SERVER});
  json profile = testing::probe_profile("11.0.3", server.base_url() + "/report");
  // -Dprobe.exit=3 makes the probe end with code 3, which produces a process_exit record and a
  // report.
  profile["jvm_args"].push_back("-Dprobe.exit=3");
  const fs::path version = testing::install_probe_version(data_root, "11.0.3", profile);

  const auto store =
      platform::linux_impl::make_secret_store("game.kelvara.launcher", "drasl-session");
  // The session goes into the real secret store, so the invoked tool must read the token from
  // there.
  ASSERT_TRUE(store->write(accounts::session_json_text({.accessToken = "keyring-token",
                                                        .clientToken = "c",
                                                        .profileId = "0123",
                                                        .profileName = "Alex",
                                                        .apiToken = std::nullopt})));

  const fs::path answer = resources.path() / "answer.txt";
  const auto code = testing::run_program(
      {KELVARA_INVOKE, "--resources", resources.path().string(), "launch_game"},
      std::chrono::seconds(60), answer);
  // The tool writes its answer to answer.txt; on failure that text becomes the assertion message.
  ASSERT_EQ(code, 0) << read_file(answer);
  const std::string pid = read_file(answer);
  ASSERT_FALSE(pid.empty());
  // The answer is the game's pid followed by one trailing character, so the first non-digit sits
  // at the last position.
  EXPECT_EQ(pid.find_first_not_of("0123456789"), pid.size() - 1) << pid;

  const std::string log = read_file(data_root / "diagnostics" / "game-latest.log");
  // The probe logs each argument as index, byte length and [value]. Argument 5 is the 13-byte
  // keyring token, and argument 10 is the 46-byte join option built from server_address.
  EXPECT_NE(log.find("arg 5 13 [keyring-token]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--dir=" + version.string() +
                     "]\narg 10 46 [--quickPlayMultiplayer=play.kelvara.test:25570]\n"
                     "stderr line\ndone\n"),
            std::string::npos)
      << log;

  auto records = recent_error_records(data_root, 10);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  const ErrorRecord& record = records->front();
  EXPECT_EQ(record.event_kind, "process_exit");
  EXPECT_EQ(record.severity, "critical");
  EXPECT_EQ(record.exit_code, 3);
  EXPECT_TRUE(record.report_id.starts_with("game-"));
  // The pid without its trailing character must appear between dashes in the report id, which ties
  // the record to this launch.
  EXPECT_NE(record.report_id.find("-" + pid.substr(0, pid.size() - 1) + "-"), std::string::npos);
  EXPECT_TRUE(record.log_excerpt.starts_with("=== game-latest.log ===\ngreeting from-jar\n"));
  EXPECT_EQ(record.delivery_status, DeliveryStatus::Sent);

  const std::string requests = testing::first_report_lines(server);
  // Exactly one line means the report was sent once; its authorization must carry the token read
  // from the keyring.
  ASSERT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1) << requests;
  const json request = json::parse(requests);
  EXPECT_EQ(request["authorization"], "Bearer keyring-token");
  EXPECT_EQ(json::parse(request["body"].get<std::string>())["report_id"], record.report_id);
}

}  // namespace
}  // namespace kelvara::launch
