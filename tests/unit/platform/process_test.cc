/*
 * Tests the Linux process launcher that starts the game from a request naming a program, its
 * arguments, a working folder and a log. The checks cover several rules: the log is truncated and
 * receives both output streams; standard input is /dev/null; signal state and stray descriptors
 * are not inherited; and arguments arrive unsplit. They also cover how exit codes, deaths by
 * signal, waits and start failures are reported. The fixture builds a launcher per test from a
 * default ChildEnvironment, with a scratch working folder and log.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform_test_support.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives each test a fresh scratch folder, a working folder whose name contains a space, a log
// path, and a shell-script request builder.
class ProcessLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical resolves any symlink in the temp path, so the folder matches the path that pwd
    // prints inside the child.
    work_ = fs::canonical(scratch_.path()) / "work dir";
    fs::create_directories(work_);
    log_ = scratch_.path() / "game-latest.log";
  }

  SpawnRequest shell(std::string script, std::vector<std::string> extra = {}) const {
    // The "sh" argument becomes $0, so the extra arguments start at $1 and "$@" holds exactly
    // them.
    SpawnRequest request{"/bin/sh", {"-c", std::move(script), "sh"}, work_, log_};
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    return request;
  }

  // Waits for the child, but never for long: a child still running after the
  // limit is killed and the test fails.
  ExitStatus wait_bounded(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
    // wait runs on another thread so this one can time out. After the SIGKILL the wait can still
    // return, and get() collects it.
    auto waiting = std::async(std::launch::async, [&] { return launcher_->wait(pid); });
    if (waiting.wait_for(limit) != std::future_status::ready) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "child " << pid << " did not end in time";
    }
    auto status = waiting.get();
    EXPECT_TRUE(status.has_value()) << status.error();
    // Code -1 keeps later EXPECTs failing instead of reading an empty result.
    return status.value_or(ExitStatus{-1, std::nullopt});
  }

  testing::ScratchDir scratch_;
  fs::path work_;
  fs::path log_;
  ChildEnvironment environment_;
  // Declared after environment_, so the environment is constructed before the launcher is made
  // from it.
  std::unique_ptr<ProcessLauncher> launcher_ = make_process_launcher(environment_);
};

TEST_F(ProcessLauncherTest, BothStreamsLandInOneTruncatedLogFromTheWorkingFolder) {
  // An older, longer log must vanish entirely, not just be overwritten at its start.
  write_file(log_, "output of an earlier game that is longer than this one's\n");
  auto pid = launcher_->spawn(
      shell("echo out; echo err >&2; echo out2; pwd; readlink /proc/self/fd/0; exit 3"));
  ASSERT_TRUE(pid.has_value()) << pid.error();

  ExitStatus status = wait_bounded(*pid);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.signal, std::nullopt);
  // err appears between the two stdout lines, which shows both streams write to one file in order.
  EXPECT_EQ(read_file(log_), "out\nerr\nout2\n" + work_.string() + "\n/dev/null\n");
  EXPECT_EQ(fs::status(log_).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// The launcher's libraries ignore SIGPIPE and its threads may block signals;
// the game starts with the signal state of a fresh process all the same.
TEST_F(ProcessLauncherTest, GameStartsWithDefaultSignalState) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored and SIGUSR1 blocked here before the spawn. Both are restored right after
  // it, so later tests run with the old state.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

  auto pid = launcher_->spawn(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_EQ(wait_bounded(*pid).code, 0);

  const std::string status = read_file(log_);
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
  const auto ignored_at = status.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << status;
  // The 16 hex digits follow the 8-character "SigIgn:\t" prefix. Signal n is bit n-1, so SIGPIPE
  // (13) is bit 12.
  const unsigned long long ignored = std::stoull(status.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status;
}

TEST_F(ProcessLauncherTest, OnlyTheStandardStreamsReachTheGame) {
  // Opened without O_CLOEXEC, so exec alone would not close it; only the launcher closing
  // descriptors keeps it from the child.
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inheritable, 0);
  const std::string fd = std::to_string(inheritable);
  // $$ is the shell's own pid, so the test looks for the same descriptor number in the child's
  // table.
  auto pid = launcher_->spawn(shell("[ -e /proc/$$/fd/" + fd + " ] && echo leaked || echo closed"));
  ::close(inheritable);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_EQ(wait_bounded(*pid).code, 0);
  EXPECT_EQ(read_file(log_), "closed\n");
}

TEST_F(ProcessLauncherTest, EachArgumentArrivesWhole) {
  auto pid = launcher_->spawn(
      shell("printf '[%s]' \"$@\"", {"two words", "'quoted' \"both\"", "", "$HOME;|&"}));
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_EQ(wait_bounded(*pid).code, 0);
  EXPECT_EQ(read_file(log_), "[two words]['quoted' \"both\"][][$HOME;|&]");
}

TEST_F(ProcessLauncherTest, DeathBySignalIs128PlusTheSignal) {
  // A bare name is found through PATH.
  auto pid = launcher_->spawn({"sleep", {"30"}, work_, log_});
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  ExitStatus status = wait_bounded(*pid);
  // 137 = 128 + 9, the number of SIGKILL; the signal is also reported on its own.
  EXPECT_EQ(status.code, 137);
  EXPECT_EQ(status.signal, SIGKILL);
}

TEST_F(ProcessLauncherTest, WaitTakesOnlyTheNamedChild) {
  auto quick = launcher_->spawn(shell("exit 5"));
  // Both children write to the same log, so only their exit codes are checked.
  auto slow = launcher_->spawn({"/bin/sh", {"-c", "sleep 0.3; exit 7"}, work_, log_});
  ASSERT_TRUE(quick.has_value() && slow.has_value());
  EXPECT_EQ(wait_bounded(*slow).code, 7);
  // The quick child ended first, yet it is still there to be waited for.
  EXPECT_EQ(wait_bounded(*quick).code, 5);
  // A second wait on the reaped child fails with the ECHILD text, which shows the first wait
  // consumed it.
  EXPECT_EQ(launcher_->wait(*quick).error(), "No child processes (os error 10)");
}

TEST_F(ProcessLauncherTest, StartFailuresCarryTheSystemText) {
  const fs::path not_executable = scratch_.path() / "java";
  write_file(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    const char* name;
    SpawnRequest request;
    std::string text;
  };
  const Case cases[] = {
      {"missing program",
       {scratch_.path() / "jre/bin/java", {}, work_, log_},
       "No such file or directory (os error 2)"},
      {"missing program on PATH",
       {"kelvara-no-such-java", {}, work_, log_},
       "No such file or directory (os error 2)"},
      {"program not executable",
       {not_executable, {}, work_, log_},
       "Permission denied (os error 13)"},
      {"missing working folder",
       {"/bin/sh", {"-c", "true"}, work_ / "missing", log_},
       "No such file or directory (os error 2)"},
      {"log folder missing",
       {"/bin/sh", {"-c", "true"}, work_, scratch_.path() / "no/log"},
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(log_, "earlier log");
    auto pid = launcher_->spawn(c.request);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), c.text);
    // The log is emptied before the start is tried.
    if (c.request.output_log == log_) {
      EXPECT_EQ(read_file(log_), "");
    }
  }
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
