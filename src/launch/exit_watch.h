// The watch on a started game: one background thread per game waits for that
// process alone. A clean exit leaves no trace; any other exit (a death by
// signal counts as 128 + the signal) becomes a critical error record with
// the crash excerpt, stored and delivered at once with the access token that
// was signed in when the game started. Every failure here is silent.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "diagnostics/error_record.h"
#include "launch/launch_profile.h"
#include "platform/process.h"

namespace kelvara::launch {

// Everything the watch needs, owned by the watch thread.
struct GameWatch {
  platform::ProcessLauncher* processes = nullptr;  // outlives every watch
  pid_t pid = -1;
  std::string working_directory;  // expanded; crash files are looked for there
  std::filesystem::path log_path;
  LaunchProfile profile;  // the build that was started: version, report address
  std::filesystem::path data_root;
  std::string access_token;  // captured at the start; never logged
};

// The record of an exit with `exit_code` (not 0): report id "game-SECONDS-PID-SEQ"
// with the game's pid, summary "Minecraft завершился с кодом N", the excerpt.
ErrorRecord game_exit_record(const LaunchProfile& profile, pid_t pid, int exit_code,
                             std::string log_excerpt);

// The body of the watch thread.
void watch_game_exit(GameWatch watch);

}  // namespace kelvara::launch
