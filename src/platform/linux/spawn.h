// The one posix_spawn set-up both child starts share (the game and the file
// manager): stdin from /dev/null, stdout to a given descriptor or /dev/null,
// stderr with stdout, no other descriptor inherited, an empty signal mask, and
// the environment children get.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/child_environment.h"

namespace kelvara::platform::linux_impl {

struct ChildSetup {
  int output_fd = -1;                       // receives stdout and stderr; -1: /dev/null
  std::filesystem::path working_directory;  // empty: the launcher's own
  // Also sets SIGPIPE back to its default action, for children that must
  // start with the signal state of a fresh process.
  bool default_sigpipe = false;
};

// Starts words[0] with `words` as its argument list, looked up in PATH when it
// holds no slash. glibc reports a failed chdir or exec in the child as the
// return value, so a missing program or working folder fails here. Failures
// are system error texts.
std::expected<pid_t, std::string> spawn_child(std::vector<std::string> words,
                                              const ChildSetup& setup,
                                              const ChildEnvironment& environment);

}  // namespace kelvara::platform::linux_impl
