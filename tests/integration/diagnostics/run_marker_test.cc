/*
 * Drives a separately built probe program as a child process to check how the run marker and
 * panics are recorded. Each ProbeRun spawns the probe with a private XDG_DATA_HOME and its stdout
 * on a pipe. The test waits for the READY line, then either signals the child or lets it exit, and
 * reaps its status. The fixture then reads the error store under the temporary data root and
 * filters records by event kind. The killed-run test depends on order: after the killed first run
 * there is no record yet, and it appears only once a second run has started.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../../unit/diagnostics/store_fixture.h"
#include "diagnostics/error_store.h"
#include "diagnostics/lifecycle.h"
#include "tests/support/source_location_text.h"

extern char** environ;

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// One run of the probe with XDG_DATA_HOME pointing into the test's folder.
class ProbeRun {
 public:
  // Spawns the probe with stdout duplicated onto the write end of a close-on-exec pipe. The copy
  // on fd 1 survives exec because dup2 clears close-on-exec on the new descriptor. If pipe2 fails,
  // the object keeps pid_ and out_ at -1.
  ProbeRun(const fs::path& data_home, const char* mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string env_entry = "XDG_DATA_HOME=" + data_home.string();
    std::vector<char*> env;
    // Copies the parent environment but drops any inherited XDG_DATA_HOME, so the only one the
    // child sees points at the test folder. env holds pointers into environ and env_entry, which
    // stay alive until posix_spawn returns.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
      env.push_back(*e);
    }
    env.push_back(env_entry.data());
    env.push_back(nullptr);
    std::string program = KELVARA_RUN_PROBE;
    std::string mode_arg = mode;
    // posix_spawn takes non-const char*, so the strings are copied into locals whose buffers live
    // until the spawn call is done.
    char* argv[] = {program.data(), mode_arg.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  // Kills and reaps a child that is still running; finish sets pid_ to -1 after reaping. An early
  // return from a failed assertion therefore does not leave the probe running.
  ~ProbeRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Output up to and including "READY\n", waiting at most 10 s.
  std::string wait_ready() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 100 ms slices so the deadline is checked even while the child writes nothing. A
    // poll timeout or poll error just goes around the loop again.
    while (text.find("READY\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      // End of file or a read error stops early. The caller then gets text without READY, and its
      // equality assertion fails.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Kills with `signal` (0: none) and returns the wait status, within 10 s.
  int finish(int signal) {
    if (signal) ::kill(pid_, signal);
    int status = -1;
    // 1000 tries of 10 ms each give the 10 s bound. A returned 0 means a normal exit with code 0;
    // -1 means the child did not end in time.
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      ::usleep(10'000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The excerpt's first line is "panicked at FILE:LINE:COLUMN:" with FILE
// ending in `file` and two decimal numbers.
bool is_location_line(const std::string& excerpt, std::string_view file) {
  // Keeps only the first line. With no newline, find returns npos and substr keeps the whole
  // excerpt.
  std::string_view line = std::string_view(excerpt).substr(0, excerpt.find('\n'));
  if (!line.starts_with("panicked at ") || !line.ends_with(':')) return false;
  // 12 is the length of "panicked at ", and taking size - 13 also drops the trailing colon,
  // leaving FILE:LINE:COLUMN for located_in.
  return kelvara::testing::located_in(line.substr(12, line.size() - 13), file);
}

class RunMarkerTest : public ::testing::Test {
 protected:
  // The probe keeps its data in this subfolder of the XDG_DATA_HOME it was given.
  fs::path data_root() const { return dir_.path() / "game.kelvara.launcher"; }
  std::vector<ErrorRecord> records(std::string_view kind) {
    // Reads up to 2000 records. A failed read is reported as a test failure and then treated as an
    // empty list.
    auto all = recent_error_records(data_root(), 2000);
    EXPECT_TRUE(all) << all.error();
    std::vector<ErrorRecord> out;
    for (auto& r : all.value_or(std::vector<ErrorRecord>{})) {
      if (r.event_kind == kind) out.push_back(r);
    }
    return out;
  }
  testing::TempDir dir_;
};

TEST_F(RunMarkerTest, KilledRunIsRecordedOnceAtNextStart) {
  {
    ProbeRun first(dir_.path(), "wait");
    ASSERT_EQ(first.wait_ready(), "READY\n");
    const int status = first.finish(SIGKILL);
    // WIFSIGNALED confirms the probe died from the signal instead of exiting, so it never reached
    // its ordinary exit path.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  ASSERT_TRUE(fs::is_regular_file(run_marker_path(data_root())));
  EXPECT_TRUE(records("unclean_shutdown").empty());

  {
    ProbeRun second(dir_.path(), "exit");
    ASSERT_EQ(second.wait_ready(), "READY\n");
    ASSERT_EQ(second.finish(0), 0);
  }
  auto unclean = records("unclean_shutdown");
  ASSERT_EQ(unclean.size(), 1u);
  EXPECT_TRUE(unclean[0].log_excerpt.starts_with("started_at=")) << unclean[0].log_excerpt;
  EXPECT_FALSE(fs::exists(run_marker_path(data_root()))) << "an ordinary exit removes it";

  {
    ProbeRun third(dir_.path(), "exit");
    ASSERT_EQ(third.wait_ready(), "READY\n");
    ASSERT_EQ(third.finish(0), 0);
  }
  // A third clean run finds no marker, so the count stays at one instead of growing with each
  // start.
  EXPECT_EQ(records("unclean_shutdown").size(), 1u);
}

TEST_F(RunMarkerTest, WorkerThreadPanicIsRecorded) {
  ProbeRun run(dir_.path(), "panic");
  ASSERT_EQ(run.wait_ready(), "READY\n");
  ASSERT_EQ(run.finish(0), 0);
  auto panics = records("launcher_panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].phase, "panic");
  EXPECT_TRUE(panics[0].log_excerpt.ends_with(":\nworker failed")) << panics[0].log_excerpt;
  // Located where the exception was caught, like every other panic.
  EXPECT_TRUE(is_location_line(panics[0].log_excerpt, "src/core/background.cc"))
      << panics[0].log_excerpt;
}

// An exception that escapes a thread nobody guards reaches the terminate
// handler: the panic is stored, then the process aborts as it always did.
TEST_F(RunMarkerTest, EscapedExceptionIsRecordedThenAborts) {
  ProbeRun run(dir_.path(), "escape");
  ASSERT_EQ(run.wait_ready(), "READY\n");
  const int status = run.finish(0);
  // The terminate handler stores the panic, yet the process still ends by SIGABRT and never
  // reaches the probe's return 4.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  auto panics = records("launcher_panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].summary, "Внутренняя ошибка лаунчера");
  EXPECT_TRUE(panics[0].log_excerpt.ends_with(":\nescaped the thread")) << panics[0].log_excerpt;
  EXPECT_TRUE(is_location_line(panics[0].log_excerpt, "src/core/panic.cc"))
      << panics[0].log_excerpt;
}

}  // namespace
}  // namespace kelvara
