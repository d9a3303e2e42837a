// The page's two self-update commands. "check_launcher_update" tells whether
// a newer launcher is published; "install_launcher_update" downloads it,
// verifies its signature, puts it in place of the running executable and asks
// the shell for a restart, after which the page gets no answer.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/app.h"

namespace kelvara {

struct LauncherUpdateCheck {
  std::string current_version;
  std::optional<std::string> latest_version;  // written as null when absent
  bool update_available = false;
};

// The only text of the install's own: no newer release is published.
inline constexpr const char* kNoLauncherUpdateText = "Новая версия лаунчера не найдена";

std::expected<LauncherUpdateCheck, std::string> check_launcher_update(App& app);

// On success the new launcher is in place, the run marker is gone and a
// restart has been requested; the caller must not answer the page.
std::expected<void, std::string> install_launcher_update(App& app);

// Compact JSON with the keys current_version, latest_version, update_available.
std::string launcher_update_check_json(const LauncherUpdateCheck& check);

}  // namespace kelvara
