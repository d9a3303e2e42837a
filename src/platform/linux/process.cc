// Starting the game with its output in one log file, and a wait for exactly
// that child.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/spawn.h"

namespace kelvara::platform::linux_impl {
namespace {

std::string errno_text(int error) { return IoError::from_errno(error).text(); }

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  std::expected<pid_t, std::string> spawn(const SpawnRequest& request) override {
    UniqueFd log(
        ::open(request.output_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) return std::unexpected(errno_text(errno));

    std::vector<std::string> words;
    words.reserve(request.arguments.size() + 1);
    words.push_back(request.program.string());
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    // The game starts with the signal state of a fresh process: an ignored
    // SIGPIPE of the launcher must not reach it.
    return spawn_child(std::move(words), {.output_fd = log.get(),
                                          .working_directory = request.working_directory,
                                          .default_sigpipe = true});
  }

  std::expected<ExitStatus, std::string> wait(pid_t pid) override {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (WIFSIGNALED(status)) {
      const int signal_number = WTERMSIG(status);
      return ExitStatus{128 + signal_number, signal_number};
    }
    return ExitStatus{WEXITSTATUS(status), std::nullopt};
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() {
  return std::make_unique<PosixProcessLauncher>();
}

}  // namespace kelvara::platform::linux_impl
