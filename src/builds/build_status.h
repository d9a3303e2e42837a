// The two status commands: the launcher with its main build, and the
// Thornvale build. Both read everything anew and change no build file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "builds/active_version.h"
#include "core/app.h"

namespace kelvara::builds {

struct LauncherStatus {
  std::string data_root;
  std::optional<ActiveVersion> active;
  bool profile_ready = false;
  std::uint64_t error_count = 0;
  std::string server_address;
};

struct ThornvaleStatus {
  bool ready = false;
  std::optional<std::string> current_version;
  std::string source_path;
  std::uint64_t mod_count = 0;
};

// Compact JSON, keys in record order.
std::string launcher_status_json(const LauncherStatus& status);
std::string thornvale_status_json(const ThornvaleStatus& status);

// Entries of `mods_folder` whose extension is exactly "jar"; 0 when the
// folder cannot be listed.
std::uint64_t count_mods(const std::filesystem::path& mods_folder);

// Opens (creating when missing) the error store to count its newest 200 records.
std::expected<LauncherStatus, std::string> launcher_status(App& app);
// Fails only when the data root cannot be resolved.
std::expected<ThornvaleStatus, std::string> thornvale_status(App& app);

}  // namespace kelvara::builds
