/*
 * Turns a chosen build into a running game process. launch_game and launch_thornvale pick the
 * build root and its active version, load that version's profile and hand over to
 * launch_minecraft. launch_minecraft reads the session, builds the command, prepares the log under
 * "diagnostics", spawns the process and hands a GameWatch to a background task. A spawn failure
 * goes through report_spawn_failure, which records it in the error store and returns the text
 * shown to the player.
 */
#include "launch/game_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/session.h"
#include "builds/active_version.h"
#include "builds/update_jobs.h"
#include "core/config.h"
#include "core/error.h"
#include "core/panic.h"
#include "diagnostics/error_store.h"
#include "launch/exit_watch.h"
#include "launch/game_command.h"

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;

std::expected<std::uint32_t, std::string> launch_active_version(App& app, bool main_build) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  // The main build lives directly in the data root, while the Thornvale build's root is derived
  // from it by builds::thornvale_root.
  const fs::path build_root = main_build ? *data_root : builds::thornvale_root(*data_root);
  auto version_dir = builds::active_version_dir(build_root);
  if (!version_dir) {
    return std::unexpected(
        std::string(main_build ? kNoActiveMainVersion : kNoActiveThornvaleVersion));
  }
  auto profile = load_launch_profile(*version_dir);
  if (!profile) return std::unexpected(profile.error());
  // main_build is passed on as quick_play, so only the main build gets the server argument and
  // reads the service configuration.
  return launch_minecraft(app, *data_root, *version_dir, std::move(*profile), main_build);
}

// Empties (or creates) the log before the start, so a failure to open it is
// told as the file error it is, not as a failed start of the game.
std::expected<void, std::string> empty_log(const fs::path& log_path) {
  // O_TRUNC empties a log that already exists. The descriptor is needed only for this check and is
  // closed at once.
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno).text());
  ::close(fd);
  return {};
}

}  // namespace

std::expected<std::uint32_t, std::string> launch_game(App& app) {
  return launch_active_version(app, true);
}

std::expected<std::uint32_t, std::string> launch_thornvale(App& app) {
  return launch_active_version(app, false);
}

std::expected<std::uint32_t, std::string> launch_minecraft(App& app, const fs::path& data_root,
                                                           const fs::path& version_dir,
                                                           LaunchProfile profile, bool quick_play) {
  auto session = accounts::current_session(app);
  if (!session) return std::unexpected(session.error());
  GameCommand command = build_game_command(profile, *session, version_dir);

  const fs::path diagnostics = data_root / "diagnostics";
  std::error_code error;
  fs::create_directories(diagnostics, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()).text());
  // Each build writes its own log, so starting one build does not empty the other's.
  const fs::path log_path = diagnostics / (quick_play ? kMainLogName : kThornvaleLogName);

  if (quick_play) {
    auto config = load_service_config(app);
    if (!config) return std::unexpected(config.error());
    command.arguments.push_back(quick_play_argument(config->server_address));
  }
  // The log is emptied only after every earlier check has passed, so a start refused for a missing
  // session or configuration keeps the previous game's log.
  if (auto emptied = empty_log(log_path); !emptied) return std::unexpected(emptied.error());

  // Only the arguments are moved out. command.java is still needed for the failure report, and
  // working_directory is still needed for the watch.
  auto pid = app.processes.spawn(platform::SpawnRequest{
      .program = command.java,
      .arguments = std::move(command.arguments),
      .working_directory = command.working_directory,
      .output_log = log_path,
  });
  if (!pid) {
    return std::unexpected(
        report_spawn_failure(data_root, profile.pack_version, command.java, pid.error()));
  }

  // The watch owns everything the exit handler needs, including the access token moved out of the
  // session, so it does not depend on this frame once the background task runs.
  GameWatch watch{
      .processes = &app.processes,
      .pid = *pid,
      .working_directory = std::move(command.working_directory),
      .log_path = log_path,
      .profile = std::move(profile),
      .data_root = data_root,
      .access_token = std::move(session->accessToken),
  };
  try {
    app.background.start(
        [watch = std::move(watch)]() mutable { watch_game_exit(std::move(watch)); });
  } catch (const std::system_error& e) {
    // The game is already running and cannot be taken back; without its
    // watch its exit would go unrecorded, which is our own fault to report.
    panic(std::string("cannot start the game's exit watch: ") + e.what());
  }
  return static_cast<std::uint32_t>(*pid);
}

std::string report_spawn_failure(const fs::path& data_root, std::string_view pack_version,
                                 std::string_view java, std::string_view start_error) {
  // When the error store cannot be opened, nothing is recorded, but the returned text is the same.
  if (auto store = open_error_store_at(data_root)) {
    nlohmann::ordered_json context = nlohmann::ordered_json::object();
    context["java"] = java;
    const ErrorRecord record = new_error_record(
        "launcher", "error", "process_spawn", "launch", pack_version,
        ErrorDetails{.summary = "Не удалось запустить Java",
                     .log_excerpt = std::string(start_error),
                     .context_json = context.dump(-1, ' ', false,
                                                  nlohmann::ordered_json::error_handler_t::replace),
                     .exit_code = std::nullopt});
    (void)insert_error_record(*store, record);
  }
  return std::string(kStartFailed) + std::string(start_error);
}

}  // namespace kelvara::launch
