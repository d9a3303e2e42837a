// Starting the game: posix_spawn with the standard streams wired to /dev/null
// and one log file, and a wait for exactly that child.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "shell/error.h"
#include "shell/files.h"

extern char** environ;

namespace kelvara::platform::linux_impl {
namespace {

std::string errno_text(int error) { return IoError::from_errno(error).text(); }

struct FileActions {
  posix_spawn_file_actions_t actions;
  int init_error = ::posix_spawn_file_actions_init(&actions);
  ~FileActions() {
    if (init_error == 0) ::posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  int init_error = ::posix_spawnattr_init(&attributes);
  ~SpawnAttributes() {
    if (init_error == 0) ::posix_spawnattr_destroy(&attributes);
  }
};

// The game must not inherit the mask of whichever launcher thread starts it,
// nor an ignored SIGPIPE, so it starts with the signal state of a fresh process.
int reset_signal_state(posix_spawnattr_t* attributes) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (int error = ::posix_spawnattr_setsigmask(attributes, &empty)) return error;
  if (int error = ::posix_spawnattr_setsigdefault(attributes, &defaults)) return error;
  return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int wire_standard_streams(posix_spawn_file_actions_t* actions, int log_fd,
                          const std::filesystem::path& working_directory) {
  if (int error =
          ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return error;
  }
  // dup2 clears close-on-exec on the copies, so only these two reach the game.
  if (int error = ::posix_spawn_file_actions_adddup2(actions, log_fd, STDOUT_FILENO)) return error;
  if (int error = ::posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO)) {
    return error;
  }
  // A descriptor some library opened without close-on-exec (a socket, a
  // database) must not live on in the game.
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1)) {
    return error;
  }
  if (working_directory.empty()) return 0;
  return ::posix_spawn_file_actions_addchdir_np(actions, working_directory.c_str());
}

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  std::expected<pid_t, std::string> spawn(const SpawnRequest& request) override {
    UniqueFd log(
        ::open(request.output_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) return std::unexpected(errno_text(errno));

    FileActions actions;
    if (actions.init_error != 0) return std::unexpected(errno_text(actions.init_error));
    if (int error = wire_standard_streams(&actions.actions, log.get(), request.working_directory)) {
      return std::unexpected(errno_text(error));
    }
    SpawnAttributes attributes;
    if (attributes.init_error != 0) return std::unexpected(errno_text(attributes.init_error));
    if (int error = reset_signal_state(&attributes.attributes)) {
      return std::unexpected(errno_text(error));
    }

    std::vector<std::string> words;
    words.reserve(request.arguments.size() + 1);
    words.push_back(request.program.string());
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // glibc reports a failed chdir or exec in the child as the return value,
    // so a missing program or working folder is a start failure here.
    const bool search_path = words.front().find('/') == std::string::npos;
    pid_t pid = -1;
    int error = search_path ? ::posix_spawnp(&pid, argv[0], &actions.actions,
                                             &attributes.attributes, argv.data(), environ)
                            : ::posix_spawn(&pid, argv[0], &actions.actions, &attributes.attributes,
                                            argv.data(), environ);
    if (error != 0) return std::unexpected(errno_text(error));
    return pid;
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
