// Starting the game's process and waiting for it. Linux: posix_spawn with
// stdin from /dev/null and stdout/stderr into one log file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::platform {

struct SpawnRequest {
  std::filesystem::path program;       // run as given; a bare name is looked up in PATH
  std::vector<std::string> arguments;  // without the program itself
  std::filesystem::path working_directory;
  std::filesystem::path output_log;  // truncated; receives stdout and stderr
};

struct ExitStatus {
  int code = 0;               // exit code, or 128 + signal for a death by signal
  std::optional<int> signal;  // the signal, when the process was killed by one
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual std::expected<pid_t, std::string> spawn(const SpawnRequest& request) = 0;
  // Waits for that one process (never any other child).
  virtual std::expected<ExitStatus, std::string> wait(pid_t pid) = 0;
};

// Opens a folder in the desktop's file manager without waiting for it.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  virtual std::expected<void, std::string> open(const std::filesystem::path& folder) = 0;
};

// The name of the launch profile a runtime archive carries for this platform.
const char* platform_launch_profile_name();  // "launch-profile.linux-x64.json" on Linux
// The class-path separator of this platform.
char class_path_separator();
// The names written into records and the run marker.
const char* platform_os_name();    // "linux"
const char* platform_arch_name();  // "x86_64", "aarch64", ...

}  // namespace kelvara::platform
