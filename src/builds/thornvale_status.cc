/*
 * Reports the Thornvale build's state. thornvale_status resolves the data root, reads the active
 * version and counts the .jar files in that version's game/mods folder. It marks the build ready
 * only when a launch profile file is present and at least one mod is counted.
 * thornvale_status_json writes that record with its keys in a fixed order.
 */
#include <system_error>

#include <nlohmann/json.hpp>

#include "builds/build_status.h"
#include "builds/file_io.h"
#include "builds/update_jobs.h"
#include "core/config.h"

namespace kelvara::builds {

std::string thornvale_status_json(const ThornvaleStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ready"] = status.ready;
  // Null when no version is active.
  out["current_version"] =
      status.current_version ? nlohmann::ordered_json(*status.current_version) : nullptr;
  out["source_path"] = status.source_path;
  out["mod_count"] = status.mod_count;
  // The build root's name need not be UTF-8; such bytes are replaced.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::uint64_t count_mods(const std::filesystem::path& mods_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(mods_folder, error);
  // A folder that can't be opened counts as having no mods, and an error partway through the walk
  // keeps the count reached so far.
  if (error) return 0;
  std::uint64_t count = 0;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    auto name = entries->path().filename().string();
    auto dot = name.rfind('.');
    // rfind finds the last dot, so "a.tar.jar" counts and ".jar" does not.
    if (dot == std::string::npos || dot == 0) continue;  // ".jar" alone has no extension
    // The comparison is exact and case-sensitive: "pack.JAR" is not counted.
    if (name.compare(dot + 1, std::string::npos, "jar") == 0) ++count;
  }
  return count;
}

std::expected<ThornvaleStatus, std::string> thornvale_status(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  auto root = thornvale_root(*data_root);
  ThornvaleStatus status;
  // With no active record, current_version stays empty and the status is still returned.
  if (auto active = read_active_version(root)) status.current_version = active->current;
  if (auto folder = active_version_dir(root)) {
    status.mod_count = count_mods(*folder / "game" / "mods");
    status.ready = names_regular_file(*folder / "launch-profile.json") && status.mod_count > 0;
  }
  // source_path is set to the build root even when no version is active.
  status.source_path = root.string();
  return status;
}

}  // namespace kelvara::builds
