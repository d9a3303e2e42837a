#include "selfupdate/launcher_update.h"

#include <nlohmann/json.hpp>

#include "selfupdate/package_install.h"
#include "selfupdate/updater.h"

namespace kelvara {

std::expected<LauncherUpdateCheck, std::string> check_launcher_update(App& app) {
  LauncherUpdateCheck check;
  check.current_version = selfupdate::current_launcher_version().text();
  auto updater = selfupdate::build_updater(app);
  if (!updater) return std::unexpected(updater.error());
  auto update = selfupdate::check_for_update(*updater);
  if (!update) return std::unexpected(update.error());
  if (*update) {
    check.latest_version = (*update)->version.text();
    check.update_available = true;
  }
  return check;
}

std::expected<void, std::string> install_launcher_update(App& app) {
  auto updater = selfupdate::build_updater(app);
  if (!updater) return std::unexpected(updater.error());
  auto update = selfupdate::check_for_update(*updater);
  if (!update) return std::unexpected(update.error());
  if (!*update) return std::unexpected(kNoLauncherUpdateText);

  auto package = selfupdate::download_verified_package(*updater, **update);
  if (!package) return std::unexpected(package.error());
  auto executable =
      selfupdate::package_executable(*package, updater->executable.filename().string());
  if (!executable) return std::unexpected(executable.error());
  auto replaced = selfupdate::replace_executable(updater->executable, *executable);
  if (!replaced) return std::unexpected(replaced.error());

  // The window leaves its loop for the restart through the exit event, which
  // removes its run marker, so the restart is no unclean shutdown. The body
  // itself leaves the marker alone: run by kelvara-invoke beside an open
  // window, it is the window's marker.
  app.control.request_restart();
  return {};
}

std::string launcher_update_check_json(const LauncherUpdateCheck& check) {
  nlohmann::ordered_json answer;
  answer["current_version"] = check.current_version;
  answer["latest_version"] =
      check.latest_version ? nlohmann::ordered_json(*check.latest_version) : nullptr;
  answer["update_available"] = check.update_available;
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kelvara
