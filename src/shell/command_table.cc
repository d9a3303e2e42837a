// The one table of the page's commands. Each row takes its arguments in the
// order listed, calls the body and writes its answer as JSON text.
#include <array>

#include "builds/build_status.h"
#include "builds/update_jobs.h"
#include "diagnostics/error_commands.h"
#include "diagnostics/reports.h"
#include "shell/commands.h"

namespace kelvara {
namespace {

using Json = nlohmann::ordered_json;

CommandOutcome launcher_version(App&, const CommandArgs&) { return Json("0.2.6").dump(); }

CommandOutcome recent_errors_command(App& app, const CommandArgs& args) {
  auto limit = args.u32("limit");
  if (!limit) return std::unexpected(limit.error());
  auto records = recent_errors(app, *limit);
  if (!records) return std::unexpected(records.error());
  Json answer = Json::array();
  for (const ErrorRecord& record : *records) answer.push_back(write_error_record(record));
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandOutcome record_launcher_error_command(App& app, const CommandArgs& args) {
  auto phase = args.text("phase");
  if (!phase) return std::unexpected(phase.error());
  auto summary = args.text("summary");
  if (!summary) return std::unexpected(summary.error());
  auto details = args.text("details");
  if (!details) return std::unexpected(details.error());
  auto severity = args.optional_text("severity");
  if (!severity) return std::unexpected(severity.error());
  auto report_id = record_launcher_error(app, *phase, *summary, *details, std::move(*severity));
  if (!report_id) return std::unexpected(report_id.error());
  return Json(*report_id).dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandOutcome flush_error_reports_command(App& app, const CommandArgs&) {
  auto sent = flush_error_reports(app);
  if (!sent) return std::unexpected(sent.error());
  return Json(*sent).dump();
}

CommandOutcome launcher_status_command(App& app, const CommandArgs&) {
  auto status = builds::launcher_status(app);
  if (!status) return std::unexpected(status.error());
  return builds::launcher_status_json(*status);
}

CommandOutcome thornvale_status_command(App& app, const CommandArgs&) {
  auto status = builds::thornvale_status(app);
  if (!status) return std::unexpected(status.error());
  return builds::thornvale_status_json(*status);
}

// The four build jobs run on a pool thread and may block for the whole download.
CommandOutcome check_update_command(App& app, const CommandArgs&) {
  auto check = builds::check_update_blocking(app);
  if (!check) return std::unexpected(check.error());
  return builds::update_check_json(*check);
}

CommandOutcome install_update_command(App& app, const CommandArgs&) {
  auto result = builds::install_update_blocking(app);
  if (!result) return std::unexpected(result.error());
  return builds::install_result_json(*result);
}

CommandOutcome check_thornvale_update_command(App& app, const CommandArgs&) {
  auto check = builds::check_thornvale_update_blocking(app);
  if (!check) return std::unexpected(check.error());
  return builds::update_check_json(*check);
}

CommandOutcome install_thornvale_update_command(App& app, const CommandArgs&) {
  auto result = builds::install_thornvale_update_blocking(app);
  if (!result) return std::unexpected(result.error());
  return builds::install_result_json(*result);
}

// Rows are added here by each subsystem, in the order of the page's list.
constexpr std::array kCommands = {
    Command{"launcher_status", CommandKind::Sync, launcher_status_command},
    Command{"launcher_version", CommandKind::Sync, launcher_version},
    Command{"recent_errors", CommandKind::Sync, recent_errors_command},
    Command{"record_launcher_error", CommandKind::Sync, record_launcher_error_command},
    Command{"flush_error_reports", CommandKind::Sync, flush_error_reports_command},
    Command{"thornvale_status", CommandKind::Sync, thornvale_status_command},
    Command{"check_update", CommandKind::Task, check_update_command},
    Command{"install_update", CommandKind::Task, install_update_command},
    Command{"check_thornvale_update", CommandKind::Task, check_thornvale_update_command},
    Command{"install_thornvale_update", CommandKind::Task, install_thornvale_update_command},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace kelvara
