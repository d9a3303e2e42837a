// The one table of the page's commands. Each row takes its arguments in the
// order listed, calls the body and writes its answer as JSON text.
#include <array>

#include "accounts/account_commands.h"
#include "builds/build_status.h"
#include "builds/update_jobs.h"
#include "core/version.h"
#include "diagnostics/error_commands.h"
#include "diagnostics/reports.h"
#include "launch/game_folder.h"
#include "launch/game_start.h"
#include "selfupdate/launcher_update.h"
#include "shell/commands.h"

namespace kelvara {
namespace {

using Json = nlohmann::ordered_json;

// Ignores its arguments; the version is written as a JSON string, so the answer carries
// surrounding quotes.
CommandOutcome launcher_version(App&, const CommandArgs&) { return Json(kLauncherVersion).dump(); }

CommandOutcome recent_errors_command(App& app, const CommandArgs& args) {
  // The limit must be a JSON integer from 0 to 4294967295; any other value fails with the
  // argument's invalid text before recent_errors runs.
  auto limit = args.u32("limit");
  if (!limit) return std::unexpected(limit.error());
  auto records = recent_errors(app, *limit);
  if (!records) return std::unexpected(records.error());
  // The answer is an array in the order recent_errors returns the records; the replace handler
  // turns invalid UTF-8 in record texts into U+FFFD instead of throwing.
  Json answer = Json::array();
  for (const ErrorRecord& record : *records) answer.push_back(write_error_record(record));
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Arguments are read in a fixed order (phase, summary, details, severity), so when several are bad
// only the first one's text is returned.
CommandOutcome record_launcher_error_command(App& app, const CommandArgs& args) {
  auto phase = args.text("phase");
  if (!phase) return std::unexpected(phase.error());
  auto summary = args.text("summary");
  if (!summary) return std::unexpected(summary.error());
  auto details = args.text("details");
  if (!details) return std::unexpected(details.error());
  // Severity may be absent or null, and both are passed on as an empty optional; a value of any
  // other non-string kind fails.
  auto severity = args.optional_text("severity");
  if (!severity) return std::unexpected(severity.error());
  auto report_id = record_launcher_error(app, *phase, *summary, *details, std::move(*severity));
  if (!report_id) return std::unexpected(report_id.error());
  // The new report's id is answered as a single JSON value.
  return Json(*report_id).dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandOutcome flush_error_reports_command(App& app, const CommandArgs&) {
  // The answer is whatever flush_error_reports returns, written as one JSON value.
  auto sent = flush_error_reports(app);
  if (!sent) return std::unexpected(sent.error());
  return Json(*sent).dump();
}

CommandOutcome launcher_status_command(App& app, const CommandArgs&) {
  // The status JSON text comes ready-made from the builds layer and is returned unchanged.
  auto status = builds::launcher_status(app);
  if (!status) return std::unexpected(status.error());
  return builds::launcher_status_json(*status);
}

CommandOutcome thornvale_status_command(App& app, const CommandArgs&) {
  // Same shape as launcher_status_command, but for the game build's status.
  auto status = builds::thornvale_status(app);
  if (!status) return std::unexpected(status.error());
  return builds::thornvale_status_json(*status);
}

// The four build jobs run on a pool thread and may block for the whole download.
CommandOutcome check_update_command(App& app, const CommandArgs&) {
  // Answers with update_check_json, the same writer the game's check below uses, so the page reads
  // both checks in one shape.
  auto check = builds::check_update_blocking(app);
  if (!check) return std::unexpected(check.error());
  return builds::update_check_json(*check);
}

// An install failure surfaces as the builds layer's failure text; success answers with
// install_result_json.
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

// Account texts come from the service and may hold any bytes.
std::string text_of(const Json& value) {
  // Compact output (indent -1), with invalid UTF-8 replaced by U+FFFD instead of making dump
  // throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandOutcome account_status_command(App& app, const CommandArgs&) {
  auto status = accounts::account_status(app);
  if (!status) return std::unexpected(status.error());
  return text_of(accounts::account_status_json(*status));
}

// Both keys must be JSON strings; after a successful login the answer is the same account status
// JSON that account_status_command writes.
CommandOutcome login_drasl_command(App& app, const CommandArgs& args) {
  auto username = args.text("username");
  if (!username) return std::unexpected(username.error());
  auto password = args.text("password");
  if (!password) return std::unexpected(password.error());
  auto status = accounts::login_drasl(app, *username, *password);
  if (!status) return std::unexpected(status.error());
  return text_of(accounts::account_status_json(*status));
}

// The four keys use the page's camelCase names and are passed unchanged to register_drasl, which
// receives both the password and its confirmation.
CommandOutcome register_drasl_command(App& app, const CommandArgs& args) {
  auto player_name = args.text("playerName");
  if (!player_name) return std::unexpected(player_name.error());
  auto password = args.text("password");
  if (!password) return std::unexpected(password.error());
  auto confirmation = args.text("passwordConfirmation");
  if (!confirmation) return std::unexpected(confirmation.error());
  auto invite_code = args.text("inviteCode");
  if (!invite_code) return std::unexpected(invite_code.error());
  auto status = accounts::register_drasl(app, *player_name, *password, *confirmation, *invite_code);
  if (!status) return std::unexpected(status.error());
  return text_of(accounts::account_status_json(*status));
}

// Success answers with the text null, so the page receives a JSON null rather than an empty
// string.
CommandOutcome logout_drasl_command(App& app, const CommandArgs&) {
  auto done = accounts::logout_drasl(app);
  if (!done) return std::unexpected(done.error());
  return Json(nullptr).dump();
}

CommandOutcome skin_status_command(App& app, const CommandArgs&) {
  auto status = accounts::skin_status(app);
  if (!status) return std::unexpected(status.error());
  return text_of(accounts::skin_status_json(*status));
}

// The skin arrives as base64 text under skinBase64 and is handed on without decoding here; the
// answer is the refreshed skin status.
CommandOutcome apply_skin_command(App& app, const CommandArgs& args) {
  auto skin_base64 = args.text("skinBase64");
  if (!skin_base64) return std::unexpected(skin_base64.error());
  auto skin_model = args.text("skinModel");
  if (!skin_model) return std::unexpected(skin_model.error());
  auto status = accounts::apply_skin(app, *skin_base64, *skin_model);
  if (!status) return std::unexpected(status.error());
  return text_of(accounts::skin_status_json(*status));
}

// Registered as a Task, so the check runs on the blocking pool; the answer is written by
// launcher_update_check_json.
CommandOutcome check_launcher_update_command(App& app, const CommandArgs&) {
  auto check = check_launcher_update(app);
  if (!check) return std::unexpected(check.error());
  return launcher_update_check_json(*check);
}

// A successful install has asked for a restart; the shell drops this answer.
CommandOutcome install_launcher_update_command(App& app, const CommandArgs&) {
  auto installed = install_launcher_update(app);
  if (!installed) return std::unexpected(installed.error());
  return Json(nullptr).dump();
}

CommandOutcome open_game_folder_command(App& app, const CommandArgs&) {
  // The folder text from open_game_folder is answered as a JSON string, with invalid UTF-8
  // replaced.
  auto folder = launch::open_game_folder(app);
  if (!folder) return std::unexpected(folder.error());
  return Json(*folder).dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandOutcome launch_thornvale_command(App& app, const CommandArgs&) {
  // The new process id is answered as a bare JSON number.
  auto pid = launch::launch_thornvale(app);
  if (!pid) return std::unexpected(pid.error());
  return Json(*pid).dump();
}

CommandOutcome launch_game_command(App& app, const CommandArgs&) {
  // Same answer shape as launch_thornvale_command.
  auto pid = launch::launch_game(app);
  if (!pid) return std::unexpected(pid.error());
  return Json(*pid).dump();
}

// Rows are added here by each subsystem, in the order of the page's list.
constexpr std::array kCommands = {
    Command{"launcher_status", CommandKind::Sync, launcher_status_command},
    Command{"recent_errors", CommandKind::Sync, recent_errors_command},
    Command{"record_launcher_error", CommandKind::Sync, record_launcher_error_command},
    Command{"flush_error_reports", CommandKind::Sync, flush_error_reports_command},
    Command{"account_status", CommandKind::Sync, account_status_command},
    Command{"login_drasl", CommandKind::Sync, login_drasl_command},
    Command{"register_drasl", CommandKind::Sync, register_drasl_command},
    Command{"logout_drasl", CommandKind::Sync, logout_drasl_command},
    Command{"skin_status", CommandKind::Sync, skin_status_command},
    Command{"apply_skin", CommandKind::Sync, apply_skin_command},
    Command{"open_game_folder", CommandKind::Sync, open_game_folder_command},
    Command{"thornvale_status", CommandKind::Sync, thornvale_status_command},
    Command{"launch_thornvale", CommandKind::Sync, launch_thornvale_command},
    Command{"launch_game", CommandKind::Sync, launch_game_command},
    Command{"launcher_version", CommandKind::Sync, launcher_version},
    Command{"check_update", CommandKind::Task, check_update_command},
    Command{"install_update", CommandKind::Task, install_update_command},
    Command{"check_thornvale_update", CommandKind::Task, check_thornvale_update_command},
    Command{"install_thornvale_update", CommandKind::Task, install_thornvale_update_command},
    Command{"check_launcher_update", CommandKind::Task, check_launcher_update_command},
    Command{"install_launcher_update", CommandKind::Task, install_launcher_update_command},
};

}  // namespace

// Returns a view of the static table. find_command scans it front to back, so if a name appeared
// twice the earlier row would win. The last six rows are the Task commands run on the blocking
// pool.
std::span<const Command> command_table() { return kCommands; }

}  // namespace kelvara
