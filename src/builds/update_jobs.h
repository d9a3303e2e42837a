// The update check and install jobs of the two game builds. Each runs to its
// end on the calling (blocking-pool) thread and answers with its record or
// one failure text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "builds/active_version.h"
#include "builds/manifest.h"
#include "core/app.h"

namespace kelvara::builds {

struct UpdateCheck {
  std::optional<std::string> current_version;
  std::string latest_version;
  bool update_available = false;
};

struct InstallResult {
  std::string version;
  std::uint64_t artifacts = 0;
  bool activated = true;
};

// Compact JSON, keys in record order.
std::string update_check_json(const UpdateCheck& check);
std::string install_result_json(const InstallResult& result);

// "thornvale" in the data root.
std::filesystem::path thornvale_root(const std::filesystem::path& data_root);

std::expected<UpdateCheck, std::string> check_update_blocking(App& app);
std::expected<InstallResult, std::string> install_update_blocking(App& app);
std::expected<UpdateCheck, std::string> check_thornvale_update_blocking(App& app);
std::expected<InstallResult, std::string> install_thornvale_update_blocking(App& app);

// Makes an installed version current (unless it already is) and confirms it.
std::expected<ActiveVersion, std::string> activate_version(const std::filesystem::path& build_root,
                                                           std::string_view version);

// The temporary name an artifact is downloaded under: its extension replaced
// by "download" ("mods/pack.jar" -> "mods/pack.download", "bin/tool" ->
// "bin/tool.download").
std::filesystem::path download_name(const std::filesystem::path& destination);

}  // namespace kelvara::builds
