// Showing a folder in the desktop's file manager through xdg-open. The child
// is started without a shell, with the folder as its one argument, and is
// reaped in the background so no zombie is left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "shell/error.h"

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

int silence_standard_streams(posix_spawn_file_actions_t* actions) {
  if (int error =
          ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return error;
  }
  if (int error =
          ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) {
    return error;
  }
  if (int error = ::posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO)) {
    return error;
  }
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

int reset_signal_mask(posix_spawnattr_t* attributes) {
  sigset_t empty;
  sigemptyset(&empty);
  if (int error = ::posix_spawnattr_setsigmask(attributes, &empty)) return error;
  return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK);
}

// Waits for that one child only; other children belong to other owners.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class XdgFolderOpener final : public FolderOpener {
 public:
  std::expected<void, std::string> open(const std::filesystem::path& folder) override {
    FileActions actions;
    if (actions.init_error != 0) return std::unexpected(errno_text(actions.init_error));
    if (int error = silence_standard_streams(&actions.actions)) {
      return std::unexpected(errno_text(error));
    }
    SpawnAttributes attributes;
    if (attributes.init_error != 0) return std::unexpected(errno_text(attributes.init_error));
    if (int error = reset_signal_mask(&attributes.attributes)) {
      return std::unexpected(errno_text(error));
    }

    std::string program = "xdg-open";
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (int error = ::posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes, argv,
                                   environ)) {
      return std::unexpected(errno_text(error));
    }
    try {
      std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
      // The opener is running; without a reaper its exit only leaves a zombie
      // until the launcher ends, which is no reason to report a failure.
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<FolderOpener> make_folder_opener() { return std::make_unique<XdgFolderOpener>(); }

}  // namespace kelvara::platform::linux_impl
