/*
 * Starts a small Java probe through launch_game and launch_thornvale, with in-memory credentials,
 * events and app control but the real Linux process launcher. It then checks the probe's printed
 * log, its command line in /proc, and the error records written under a temporary data root. Each
 * test installs a probe version with a launch profile and calls a launch function. Where a game
 * started, it joins the background threads before reading the log or the store. The session cache
 * is reset before and after each test.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/session.h"
#include "diagnostics/error_store.h"
#include "launch/game_start.h"
#include "platform/linux/linux_platform.h"
#include "probe_fixture.h"
#include "tests/support/fake_app.h"
#include "tests/support/test_server.h"

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::install_probe_version;
using testing::probe_profile;
using testing::read_file;
using testing::write_file;

// Passed as --uuid and expected back unchanged in the probe's arguments and command line.
constexpr const char* kUuid = "5e0f8a4c1b2d4e6f8a9b0c1d2e3f4a5b";
constexpr const char* kServerAddress = "play.kelvara.test:25570";

accounts::StoredSession session_with_token(std::string token) {
  return {.accessToken = std::move(token),
          .clientToken = "client-1",
          .profileId = kUuid,
          .profileName = "Steve",
          .apiToken = std::nullopt};
}

// Waits (bounded) until `path` holds `text`.
bool wait_for_text(const fs::path& path, const std::string& text) {
  // Polls every 50 ms for up to 60 s, re-reading the file each round so output appended by the
  // running probe is seen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> process_command_line(pid_t pid) {
  const std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  std::size_t start = 0;
  // /proc cmdline ends every argument with a NUL, so splitting on NUL keeps empty arguments and
  // leaves no trailing piece.
  for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(raw.substr(start, end - start));
  }
  return words;
}

class LaunchTest : public ::testing::Test {
 protected:
  // Points the paths at the temp folder and writes a service config whose server_address becomes
  // the join argument. The serialized session becomes the fake credential secret.
  void SetUp() override {
    ASSERT_FALSE(testing::compiled_probe().empty()) << "javac or jar could not build the probe";
    accounts::reset_session_cache();
    paths_.data_dir = data_root();
    paths_.resources = temp_.path() / "resources";
    fs::create_directories(*paths_.resources);
    write_file(*paths_.resources / "service-config.json",
               json{{"auth_api", "http://127.0.0.1:1/authlib-injector"},
                    {"server_address", kServerAddress}}
                   .dump());
    credentials_.secret = accounts::session_json_text(session_with_token("token-at-start"));
  }
  void TearDown() override { accounts::reset_session_cache(); }

  fs::path data_root() const { return temp_.path() / "data"; }
  fs::path main_log() const { return data_root() / "diagnostics" / "game-latest.log"; }
  // Builds a fresh App on each call over the same members, so the background threads and fakes are
  // shared across calls within one test.
  App app() {
    return App{paths_, credentials_, events_, *processes_, folders_, control_, background_, {}};
  }
  std::vector<ErrorRecord> records() {
    // Returns empty when no store file was created, before recent_error_records is asked.
    if (!fs::exists(error_store_path(data_root()))) return {};
    auto listed = recent_error_records(data_root(), 10);
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<ErrorRecord>{};
  }
  // The probe's report of its arguments, as the log shows it.
  static std::string argument_lines(const fs::path& version, const std::string& token,
                                    bool quick_play) {
    // Each argument must arrive as one element, even one holding a space, an empty one, or one
    // that looks like a shell command. For example, "two words" prints as arg 6 9 [two words].
    std::vector<std::string> args = {"--username",       "Steve",
                                     "--uuid",           kUuid,
                                     "--accessToken",    token,
                                     "two words",        "",
                                     "; touch injected", "--dir=" + version.string()};
    // Only the game launch adds the join option; the thornvale check passes false.
    if (quick_play) args.push_back(std::string("--quickPlayMultiplayer=") + kServerAddress);
    std::string lines;
    for (std::size_t i = 0; i < args.size(); ++i) {
      lines += "arg " + std::to_string(i) + " " + std::to_string(args[i].size()) + " [" + args[i] +
               "]\n";
    }
    return lines;
  }

  testing::TempFolder temp_;
  testing::FakePaths paths_;
  testing::MemoryCredentials credentials_;
  testing::RecordingEvents events_;
  platform::linux_impl::ChildEnvironment child_environment_;
  // Only the process launcher is the real Linux one. It takes child_environment_, which is
  // declared above it and so is constructed first.
  std::unique_ptr<platform::ProcessLauncher> processes_ =
      platform::linux_impl::make_process_launcher(child_environment_);
  testing::RefusingFolderOpener folders_;
  testing::RecordingAppControl control_;
  BackgroundThreads background_;
};

TEST_F(LaunchTest, StartsTheJavaProbeWithTheExactCommandLineAndLogsBothStreams) {
  const fs::path version =
      install_probe_version(data_root(), "11.0.3", probe_profile("11.0.3", {}));
  fs::create_directories(data_root() / "diagnostics");
  // The earlier content must be replaced by this run's output, as the exact match below shows.
  write_file(main_log(), "output of an earlier game\n");

  auto application = app();
  auto pid = launch_game(application);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  // The log and the store are read only after the background threads have finished.
  background_.join_all();

  EXPECT_EQ(read_file(main_log()), "greeting from-jar\ncwd " + (version / "run").string() +
                                       "\nmarker " + version.string() + "\n" +
                                       argument_lines(version, "token-at-start", true) +
                                       "stderr line\ndone\n");
  // The "; touch injected" argument must not have been run by a shell, so no file named injected
  // may appear in the working folder.
  EXPECT_FALSE(fs::exists(version / "run" / "injected"));
  EXPECT_TRUE(records().empty()) << "a clean exit leaves no record";
}

TEST_F(LaunchTest, GameDyingOfASignalIsRecordedAs128PlusTheSignal) {
  json profile = probe_profile("11.0.3", {});
  profile["jvm_args"].push_back("-Dprobe.sleep=30000");
  const fs::path version = install_probe_version(data_root(), "11.0.3", profile);

  auto application = app();
  auto pid = launch_game(application);
  ASSERT_TRUE(pid) << pid.error();
  // With probe.sleep the probe prints "sleeping" and keeps running, so its /proc command line can
  // be read while it is alive.
  ASSERT_TRUE(wait_for_text(main_log(), "sleeping\n")) << read_file(main_log());
  const std::string v = version.string();
  // Expected order: the java path, the profile's JVM options, the classpath of classes plus the
  // lib jar, the main class, then the game arguments unchanged.
  EXPECT_EQ(
      process_command_line(static_cast<pid_t>(*pid)),
      (std::vector<std::string>{
          v + "/jre/bin/java", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Dprobe.marker=" + v,
          "-Dprobe.sleep=30000", "-cp", v + "/classes:" + v + "/lib/probe-lib.jar", "Probe",
          "--username", "Steve", "--uuid", kUuid, "--accessToken", "token-at-start", "two words",
          "", "; touch injected", "--dir=" + v, "--quickPlayMultiplayer=play.kelvara.test:25570"}));
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  background_.join_all();

  const auto stored = records();
  ASSERT_EQ(stored.size(), 1u);
  // 128 + SIGKILL (9) gives 137, the number that also appears in the summary text.
  EXPECT_EQ(stored[0].exit_code, 128 + SIGKILL);
  EXPECT_EQ(stored[0].summary, "Minecraft завершился с кодом 137");
  // No report address in this profile: the attempt is counted as failed.
  EXPECT_EQ(stored[0].delivery_status, DeliveryStatus::Failed);
  EXPECT_EQ(stored[0].attempt_count, 1u);
}

TEST_F(LaunchTest, NonZeroExitIsStoredAndReportedWithTheTokenOfTheStart) {
  testing::TestServer server({KELVARA_PYTHON, KELVARA_LAUNCH_REPORT_SERVER});
  json profile = probe_profile("11.0.3", server.base_url() + "/report");
  profile["jvm_args"].push_back("-Dprobe.exit=3");
  install_probe_version(data_root(), "11.0.3", profile);

  auto application = app();
  auto pid = launch_game(application);
  ASSERT_TRUE(pid) << pid.error();
  // Someone else signs in while the game runs; the report keeps the old token.
  ASSERT_TRUE(accounts::set_session_cache(session_with_token("token-after-switch")));
  background_.join_all();

  const auto stored = records();
  ASSERT_EQ(stored.size(), 1u);
  const ErrorRecord& record = stored[0];
  EXPECT_TRUE(record.report_id.starts_with("game-"));
  EXPECT_NE(record.report_id.find("-" + std::to_string(*pid) + "-"), std::string::npos);
  EXPECT_EQ(record.source, "minecraft");
  EXPECT_EQ(record.severity, "critical");
  EXPECT_EQ(record.event_kind, "process_exit");
  EXPECT_EQ(record.phase, "game");
  EXPECT_EQ(record.version, "11.0.3");
  EXPECT_EQ(record.exit_code, 3);
  EXPECT_EQ(record.summary, "Minecraft завершился с кодом 3");
  EXPECT_TRUE(record.log_excerpt.starts_with("=== game-latest.log ===\ngreeting from-jar\n"))
      << record.log_excerpt;
  EXPECT_NE(record.log_excerpt.find("stderr line\ndone\n"), std::string::npos);
  // context_json must match exactly, pid first and then success false.
  EXPECT_EQ(record.context_json, R"({"pid":)" + std::to_string(*pid) + R"(,"success":false})");
  EXPECT_EQ(record.delivery_status, DeliveryStatus::Sent);
  EXPECT_EQ(record.attempt_count, 1u);

  const std::string requests = testing::first_report_lines(server);
  ASSERT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1) << requests;
  const json request = json::parse(requests);
  EXPECT_EQ(request["path"], "/report");
  EXPECT_EQ(request["authorization"], "Bearer token-at-start");
  const json body = json::parse(request["body"].get<std::string>());
  EXPECT_EQ(body["report_id"], record.report_id);
  EXPECT_EQ(body["exit_code"], 3);
  EXPECT_EQ(body["installation_id"], "inst-11.0.3");
  EXPECT_EQ(body["severity"], "critical");
}

TEST_F(LaunchTest, StartFailuresEmptyTheLogAndStoreOneRecordPerAttempt) {
  json profile = probe_profile("11.0.3", {});
  // Pointing java at a missing file makes the spawn fail with the OS "No such file" error.
  profile["java"] = "${version_root}/jre/bin/no-such-java";
  const fs::path version = install_probe_version(data_root(), "11.0.3", profile);
  fs::create_directories(data_root() / "diagnostics");
  write_file(main_log(), "output of an earlier game\n");

  auto application = app();
  // Two failed attempts give two separate records, not one merged record.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto pid = launch_game(application);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(),
              "Не удалось запустить Minecraft: No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::exists(main_log()));
  // The earlier log is emptied even though no game started.
  EXPECT_EQ(read_file(main_log()), "");
  const auto stored = records();
  ASSERT_EQ(stored.size(), 2u);
  for (const ErrorRecord& record : stored) {
    EXPECT_TRUE(record.report_id.starts_with("launch-"));
    EXPECT_EQ(record.source, "launcher");
    EXPECT_EQ(record.severity, "error");
    EXPECT_EQ(record.event_kind, "process_spawn");
    EXPECT_EQ(record.summary, "Не удалось запустить Java");
    EXPECT_EQ(record.log_excerpt, "No such file or directory (os error 2)");
    EXPECT_EQ(record.context_json,
              (json{{"java", (version / "jre/bin/no-such-java").string()}}.dump()));
    // Spawn-failure records are left Queued.
    EXPECT_EQ(record.delivery_status, DeliveryStatus::Queued);
  }

  // A working folder that is not there is a failed start as well.
  profile["java"] = "${version_root}/jre/bin/java";
  profile["working_directory"] = "${version_root}/absent";
  // Rewrites the profile of the same installed version, now with a working java but a missing
  // working folder.
  write_file(version / "launch-profile.json", profile.dump());
  auto pid = launch_game(application);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "Не удалось запустить Minecraft: No such file or directory (os error 2)");
  // The third failure adds one record to the two before.
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(LaunchTest, WithoutASessionNothingIsCreated) {
  install_probe_version(data_root(), "11.0.3", probe_profile("11.0.3", {}));
  credentials_.secret.reset();
  auto application = app();
  EXPECT_EQ(launch_game(application).error(), "Сначала войдите в аккаунт drasl");
  // Without a session the launch fails before the diagnostics folder is created.
  EXPECT_FALSE(fs::exists(data_root() / "diagnostics"));
}

TEST_F(LaunchTest, MissingActiveVersionsHaveTheirOwnTexts) {
  auto application = app();
  EXPECT_EQ(launch_game(application).error(), "Активная версия сборки не установлена");
  EXPECT_EQ(launch_thornvale(application).error(), "Сначала скачайте Thornvale 11.0");
  // Both errors come before anything is written, so not even the data root exists.
  EXPECT_FALSE(fs::exists(data_root()));
}

TEST_F(LaunchTest, ThornvaleStartsWithoutServiceConfigurationAndWithoutJoining) {
  install_probe_version(data_root(), "11.0.3", probe_profile("11.0.3", {}));
  const fs::path thornvale =
      install_probe_version(data_root() / "thornvale", "2.1", probe_profile("2.1", {}));
  // With no service config, launch_game fails, but thornvale must still start because it does not
  // use that config.
  fs::remove(*paths_.resources / "service-config.json");
  fs::create_directories(data_root() / "diagnostics");
  write_file(main_log(), "output of an earlier game\n");

  auto application = app();
  EXPECT_EQ(launch_game(application).error(),
            "Конфигурация сервиса не найдена: No such file or directory (os error 2)");
  // The config failure leaves the previous game log untouched, unlike the spawn failures, which
  // empty it.
  EXPECT_EQ(read_file(main_log()), "output of an earlier game\n");

  auto pid = launch_thornvale(application);
  ASSERT_TRUE(pid) << pid.error();
  background_.join_all();
  const std::string log = read_file(data_root() / "diagnostics" / "thornvale-latest.log");
  EXPECT_NE(log.find(argument_lines(thornvale, "token-at-start", false) + "stderr line\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("--quickPlayMultiplayer"), std::string::npos);
  // Thornvale's log goes into the shared diagnostics folder under its own name, not under its
  // install folder, and the game log stays as it was.
  EXPECT_FALSE(fs::exists(data_root() / "thornvale" / "diagnostics"));
  EXPECT_EQ(read_file(main_log()), "output of an earlier game\n");
}

}  // namespace
}  // namespace kelvara::launch
