/*
 * Starts a child process with posix_spawn or posix_spawnp and a fixed descriptor and signal
 * set-up. spawn_child fills a file-actions list through wire_standard_streams and a
 * spawn-attributes object through reset_signal_state, each held in an RAII holder. It then builds
 * a null-terminated argv from the words and chooses the call by whether the program name holds a
 * slash. The posix_spawn functions return an error number instead of setting errno, so each step
 * passes that number up and spawn_child turns the first nonzero one into text.
 */
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "core/error.h"

namespace kelvara::platform::linux_impl {
namespace {

std::string errno_text(int error) { return IoError::from_errno(error).text(); }

// Owns a file-actions object. actions is declared first, so init runs on it when the holder is
// constructed. The destructor destroys the object only if init succeeded, which makes every early
// return in spawn_child release it.
struct FileActions {
  posix_spawn_file_actions_t actions;
  int init_error = ::posix_spawn_file_actions_init(&actions);
  ~FileActions() {
    if (init_error == 0) ::posix_spawn_file_actions_destroy(&actions);
  }
};

// Same pattern as FileActions, for the spawn attributes.
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  int init_error = ::posix_spawnattr_init(&attributes);
  ~SpawnAttributes() {
    if (init_error == 0) ::posix_spawnattr_destroy(&attributes);
  }
};

// Returns 0 or the first error number. The child applies these actions in the order they are
// added, so stdout must be in place before stderr is copied from it.
int wire_standard_streams(posix_spawn_file_actions_t* actions, const ChildSetup& setup) {
  if (int error =
          ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return error;
  }
  // dup2 clears close-on-exec on the copies, so only these two reach the child.
  if (int error = setup.output_fd >= 0
                      ? ::posix_spawn_file_actions_adddup2(actions, setup.output_fd, STDOUT_FILENO)
                      : ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null",
                                                           O_WRONLY, 0)) {
    return error;
  }
  // Copies descriptor 1 as the child holds it at this point: the output_fd copy, or /dev/null.
  if (int error = ::posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO)) {
    return error;
  }
  // A descriptor some library opened without close-on-exec (a socket, a
  // database) must not live on in the child.
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1)) {
    return error;
  }
  // An empty path adds no chdir action, so the child keeps the launcher's working directory.
  if (setup.working_directory.empty()) return 0;
  return ::posix_spawn_file_actions_addchdir_np(actions, setup.working_directory.c_str());
}

// The child must not inherit the mask of whichever launcher thread starts it.
int reset_signal_state(posix_spawnattr_t* attributes, bool default_sigpipe) {
  sigset_t empty;
  sigemptyset(&empty);
  if (int error = ::posix_spawnattr_setsigmask(attributes, &empty)) return error;
  // The empty mask set above takes effect only with POSIX_SPAWN_SETSIGMASK, so this flag is needed
  // even when SIGPIPE keeps its inherited action.
  if (!default_sigpipe) return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (int error = ::posix_spawnattr_setsigdefault(attributes, &defaults)) return error;
  // Both flags together apply the empty mask and put SIGPIPE back to its default action. Other
  // signal dispositions are left as exec leaves them.
  return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

// words is taken by value because argv points into the buffers of its strings. Those buffers must
// stay alive and writable until the spawn call returns.
std::expected<pid_t, std::string> spawn_child(std::vector<std::string> words,
                                              const ChildSetup& setup,
                                              const ChildEnvironment& environment) {
  FileActions actions;
  if (actions.init_error != 0) return std::unexpected(errno_text(actions.init_error));
  if (int error = wire_standard_streams(&actions.actions, setup)) {
    return std::unexpected(errno_text(error));
  }
  SpawnAttributes attributes;
  if (attributes.init_error != 0) return std::unexpected(errno_text(attributes.init_error));
  if (int error = reset_signal_state(&attributes.attributes, setup.default_sigpipe)) {
    return std::unexpected(errno_text(error));
  }

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  // The argument list must end with a null pointer. For words {"xdg-open", "/tmp"}, argv holds
  // three entries.
  argv.push_back(nullptr);

  const std::vector<char*> envp = environment.entries();
  // A name such as "xdg-open" is looked up in PATH. A name such as "./game" or "/usr/bin/game" is
  // used as given.
  const bool search_path = words.front().find('/') == std::string::npos;
  pid_t pid = -1;
  int error = search_path ? ::posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes,
                                           argv.data(), envp.data())
                          : ::posix_spawn(&pid, argv[0], &actions.actions, &attributes.attributes,
                                          argv.data(), envp.data());
  if (error != 0) return std::unexpected(errno_text(error));
  return pid;
}

}  // namespace kelvara::platform::linux_impl
