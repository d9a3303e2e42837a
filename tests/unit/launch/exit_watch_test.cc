/*
 * Tests watch_game_exit, which waits on the game process through a ProcessLauncher and stores a
 * record when the exit is not clean. ScriptedExit stands in for the launcher, returning one fixed
 * wait outcome and noting which pid was waited on. The fixture runs the watch against a temporary
 * data root with a fixed profile and pid.
 */
#include "launch/exit_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "diagnostics/error_store.h"

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;

class ScriptedExit : public platform::ProcessLauncher {
 public:
  explicit ScriptedExit(std::expected<platform::ExitStatus, std::string> outcome)
      : outcome_(std::move(outcome)) {}
  // Watching never spawns a process, so spawning always fails here.
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("not used");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t pid) override {
    waited_for = pid;
    return outcome_;
  }
  pid_t waited_for = -1;

 private:
  std::expected<platform::ExitStatus, std::string> outcome_;
};

class ExitWatchTest : public ::testing::Test {
 protected:
  ExitWatchTest() {
    std::string pattern = (fs::temp_directory_path() / "exit-watch-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~ExitWatchTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Only pack_version is set, so the profile has no report address; the token defaults to a
  // non-empty value.
  void watch(platform::ProcessLauncher& processes, std::string token = "token") {
    LaunchProfile profile;
    profile.pack_version = "9.9";
    watch_game_exit(GameWatch{.processes = &processes,
                              .pid = 4242,
                              .working_directory = (root_ / "run").string(),
                              .log_path = root_ / "diagnostics" / "game-latest.log",
                              .profile = profile,
                              .data_root = root_,
                              .access_token = std::move(token)});
  }

  fs::path root_;
};

TEST_F(ExitWatchTest, CleanExitAndFailedWaitLeaveNoTrace) {
  ScriptedExit clean(platform::ExitStatus{0, std::nullopt});
  watch(clean);
  EXPECT_EQ(clean.waited_for, 4242);
  ScriptedExit lost(std::unexpected(std::string("No child processes (os error 10)")));
  watch(lost);
  // Neither a zero exit nor a failed wait creates the store file.
  EXPECT_FALSE(fs::exists(error_store_path(root_)));
}

TEST_F(ExitWatchTest, UndeliverableExitIsStoredAsFailedAfterOneAttempt) {
  ScriptedExit crashed(platform::ExitStatus{1, std::nullopt});
  watch(crashed, "");  // no report address and no token: nothing can be sent
  auto records = recent_error_records(root_, 10);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  const ErrorRecord& record = records->front();
  // The id starts with "game-" and has the pid between dashes.
  EXPECT_TRUE(record.report_id.starts_with("game-"));
  EXPECT_NE(record.report_id.find("-4242-"), std::string::npos);
  EXPECT_EQ(record.summary, "Minecraft завершился с кодом 1");
  EXPECT_EQ(record.exit_code, 1);
  EXPECT_EQ(record.version, "9.9");
  // Nothing writes the log file, so the excerpt is empty.
  EXPECT_EQ(record.log_excerpt, "");
  EXPECT_EQ(record.context_json, R"({"pid":4242,"success":false})");
  // One send is attempted and fails, so the row is Failed with an attempt count of 1 rather than
  // Queued.
  EXPECT_EQ(record.delivery_status, DeliveryStatus::Failed);
  EXPECT_EQ(record.attempt_count, 1u);
}

}  // namespace
}  // namespace kelvara::launch
