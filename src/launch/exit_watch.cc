/*
 * Turns a game's nonzero exit into an error record that is stored and delivered. watch_game_exit
 * blocks until the process ends. On a failing exit it builds the record with game_exit_record and
 * the crash excerpt, inserts it, and sends it to the started profile's destination with the
 * captured token. It then marks the row sent or failed.
 */
#include "launch/exit_watch.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "diagnostics/crash_excerpt.h"
#include "diagnostics/error_store.h"
#include "diagnostics/reports.h"

namespace kelvara::launch {

ErrorRecord game_exit_record(const LaunchProfile& profile, pid_t pid, int exit_code,
                             std::string log_excerpt) {
  const auto code = static_cast<std::int32_t>(exit_code);
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the context is always {"pid":N,"success":false}.
  context["pid"] = static_cast<std::uint32_t>(pid);
  context["success"] = false;
  ErrorRecord record = new_error_record(
      "minecraft", "critical", "process_exit", "game", profile.pack_version,
      ErrorDetails{.summary = "Minecraft завершился с кодом " + std::to_string(code),
                   .log_excerpt = std::move(log_excerpt),
                   .context_json = context.dump(),
                   .exit_code = code});
  // The report id is replaced after construction so that it carries the game's pid.
  record.report_id = new_report_id("game", static_cast<std::uint32_t>(pid));
  return record;
}

void watch_game_exit(GameWatch watch) {
  const auto status = watch.processes->wait(watch.pid);
  // A failed wait or exit code 0 ends the thread without writing anything.
  if (!status || status->code == 0) return;

  ErrorRecord record =
      game_exit_record(watch.profile, watch.pid, status->code,
                       collect_crash_excerpt(watch.working_directory, watch.log_path));
  auto store = open_error_store_at(watch.data_root);
  if (!store) return;
  // Delivery is attempted only after the insert succeeds, so set_delivery_status has a row to
  // update.
  if (!insert_error_record(*store, record)) return;

  // The report goes where the started build sends its reports, signed with
  // the token of the start, whoever is signed in by now.
  const ReportDestination destination{watch.profile.report_url, watch.profile.installation_id};
  const bool delivered = deliver_error_report(destination, record, watch.access_token).has_value();
  (void)set_delivery_status(*store, record.report_id,
                            delivered ? DeliveryStatus::Sent : DeliveryStatus::Failed);
}

}  // namespace kelvara::launch
