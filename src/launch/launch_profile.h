// The launch profile of an installed version: "launch-profile.json" in the
// version folder, read strictly and anew on every use. It says how the game
// of that version is started and names the build for error reports.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvara::launch {

struct LaunchProfile {
  std::string java;               // "${version_root}" is expanded in it
  std::string working_directory;  // likewise
  std::string main_class;         // passed as written, never trimmed or expanded
  std::vector<std::string> classpath;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::string pack_version;
  std::string installation_id;
  std::optional<std::string> report_url;         // none: reports cannot be delivered
  std::optional<std::string> report_token_file;  // kept, never read

  bool operator==(const LaunchProfile&) const = default;
};

inline constexpr std::string_view kLaunchProfileFileName = "launch-profile.json";

// Failure texts of load_launch_profile().
inline constexpr std::string_view kProfileNotFound = "Профиль запуска не найден: ";
inline constexpr std::string_view kProfileDamaged = "Профиль запуска повреждён: ";
inline constexpr std::string_view kProfileIncomplete = "Профиль запуска неполный";

// The record in object form (exactly the ten keys, no repeats, the two
// optional ones may be missing or null) or as an array of the ten values in
// field order; only white space may follow. Checks types, not content.
std::expected<LaunchProfile, JsonError> parse_launch_profile(std::string_view bytes);

// Reads "launch-profile.json" in `version_dir`, parses it and checks that
// `main_class` holds a character other than white space and that `classpath`
// is not empty. Failures: kProfileNotFound + the file error, kProfileDamaged +
// the reader's text, or kProfileIncomplete.
std::expected<LaunchProfile, std::string> load_launch_profile(
    const std::filesystem::path& version_dir);

}  // namespace kelvara::launch
