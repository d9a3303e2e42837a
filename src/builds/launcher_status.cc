/*
 * Assembles the launcher status from the data root, active.json, the error store and the service
 * config, and renders it as compact JSON.
 */
#include <nlohmann/json.hpp>

#include "builds/build_status.h"
#include "builds/file_io.h"
#include "core/config.h"
#include "diagnostics/error_store.h"

namespace kelvara::builds {

std::string launcher_status_json(const LauncherStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["data_root"] = status.data_root;
  out["active"] = status.active ? active_version_json(*status.active) : nullptr;
  out["profile_ready"] = status.profile_ready;
  out["error_count"] = status.error_count;
  out["server_address"] = status.server_address;
  // A data root whose name is not UTF-8 is still answered, with the
  // unrepresentable bytes replaced.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<LauncherStatus, std::string> launcher_status(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  LauncherStatus status;
  status.active = read_active_version(*data_root);
  // Asking for at most 200 records caps error_count at 200; a store that cannot be read fails the
  // whole status, unlike an unreadable active.json, which only leaves active empty.
  auto records = recent_error_records(*data_root, 200);
  if (!records) return std::unexpected(records.error());
  status.error_count = records->size();
  // profile_ready stays false when no active version folder exists.
  if (auto folder = active_version_dir(*data_root)) {
    status.profile_ready = names_regular_file(*folder / "launch-profile.json");
  }
  status.data_root = data_root->string();
  auto config = load_service_config(app);
  if (!config) return std::unexpected(config.error());
  status.server_address = config->server_address;
  return status;
}

}  // namespace kelvara::builds
