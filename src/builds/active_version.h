// The active version of a build root: "active.json", its strict reader, its
// exact written form, and the operations that activate and confirm versions.
//
// Layout of a build root: "active.json", "versions/<version>/",
// "staging/<version>/" and an optional "update-channel.json". Nothing is kept
// in memory: every call reads the file anew.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace kelvara::builds {

struct ActiveVersion {
  std::string current;
  std::optional<std::string> previous;
  bool confirmed = false;

  bool operator==(const ActiveVersion&) const = default;
};

// Object form (unknown keys skipped) or an array of the three values.
std::expected<ActiveVersion, JsonError> parse_active_version(std::string_view bytes);

// None for any problem: missing file, a folder, unreadable or invalid content.
std::optional<ActiveVersion> read_active_version(const std::filesystem::path& build_root);

// "versions/<current>" when that is a directory (links followed).
std::optional<std::filesystem::path> active_version_dir(const std::filesystem::path& build_root);

// The five-line indented form ending in one line feed.
std::string active_version_file_text(const ActiveVersion& record);
// The compact form used inside the launcher status.
nlohmann::ordered_json active_version_json(const ActiveVersion& record);

// Writes "active.json.tmp" beside `file`, syncs it, renames it over `file`
// and syncs the folder.
std::expected<void, LauncherError> write_active_version(const std::filesystem::path& file,
                                                        const ActiveVersion& record);

// Makes `version` current; the old current becomes previous; unconfirmed.
// Fails with "staged version is absent" when versions/<version> is no folder.
std::expected<ActiveVersion, LauncherError> activate_staged_version(
    const std::filesystem::path& build_root, std::string_view version);

// Rewrites "active.json" with `confirmed` true.
std::expected<ActiveVersion, LauncherError> confirm_active_version(
    const std::filesystem::path& build_root);

}  // namespace kelvara::builds
