/*
 * Starts a program with posix_spawnp, optionally sending its standard output and error to
 * truncated files. It then polls the child with WNOHANG every 20 ms until it exits or the deadline
 * passes; in the second case it kills and reaps it. A number comes back only for a normal exit.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kelvara::testing {

std::optional<int> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                               const std::optional<std::filesystem::path>& output,
                               const std::optional<std::filesystem::path>& errors) {
  // posix_spawnp takes non-const char pointers, so the arguments are copied and the copy's buffers
  // are pointed at; the list ends with the null the call requires.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (output) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (errors) {
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    // The child is reaped after SIGKILL so it does not linger as a zombie; with a 5 s timeout this
    // check runs about 250 times.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace kelvara::testing
