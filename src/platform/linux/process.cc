// Starting the game with its output in one log file, a wait for exactly that
// child, and running another program in place of the launcher.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  explicit PosixProcessLauncher(const ChildEnvironment& environment) : environment_(environment) {}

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
    return spawn_child(std::move(words),
                       {.output_fd = log.get(),
                        .working_directory = request.working_directory,
                        .default_sigpipe = true},
                       environment_);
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

 private:
  const ChildEnvironment& environment_;
};

}  // namespace

std::string replace_process(const std::filesystem::path& program,
                            const ChildEnvironment& environment) {
  std::string path = program.string();
  char* const argv[] = {path.data(), nullptr};
  const std::vector<char*> envp = environment.entries();
  ::execve(path.c_str(), argv, envp.data());
  return std::strerror(errno);
}

std::unique_ptr<ProcessLauncher> make_process_launcher(const ChildEnvironment& environment) {
  return std::make_unique<PosixProcessLauncher>(environment);
}

}  // namespace kelvara::platform::linux_impl
