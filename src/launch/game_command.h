// The Java command line of a game start: the profile's texts with their
// placeholders filled in, laid out as JVM arguments, "-cp" and the class path
// joined by the platform's separator, the main class as written, then the
// game arguments. Each element is exactly one argument of the process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"
#include "launch/launch_profile.h"

namespace kelvara::launch {

struct GameCommand {
  std::string java;  // a bare name is looked up in PATH
  std::string working_directory;
  std::vector<std::string> arguments;  // without the program itself
};

GameCommand build_game_command(const LaunchProfile& profile, const accounts::StoredSession& session,
                               const std::filesystem::path& version_dir);

// The class path entries joined by `separator`, nothing before the first or
// after the last.
std::string join_class_path(const std::vector<std::string>& entries, char separator);

// "--quickPlayMultiplayer=HOST:PORT" from a server address "HOST[:PORT]",
// split at the last colon. A port that is missing or not a decimal number of
// at most 65535 (one leading "+" allowed) becomes 25565; 0 becomes 1. The
// host is used as given, empty included.
std::string quick_play_argument(std::string_view server_address);

}  // namespace kelvara::launch
