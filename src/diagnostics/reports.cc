/*
 * Builds error reports, sends them, and flushes the ones still pending in the error store.
 * report_body turns a record into the JSON body. deliver_error_report checks the destination and
 * token, then POSTs the body. deliver_stored_report finds the destination through the active
 * build's launch profile and the stored session, then writes the outcome to the record's row.
 * flush_error_reports lists pending records, releases that store handle, and delivers each record
 * in turn; each delivery opens the store again to mark its row.
 */
#include "diagnostics/reports.h"

#include <nlohmann/json.hpp>

#include "accounts/session.h"
#include "builds/active_version.h"
#include "core/config.h"
#include "core/files.h"
#include "core/http.h"
#include "core/url.h"
#include "diagnostics/error_store.h"
#include "launch/launch_profile.h"

namespace kelvara {
namespace {

// The limit passed to pending_error_records, so a single flush handles at most this many records.
constexpr std::uint32_t kFlushWindow = 100;

// Delivery needs only the address and the installation id, so it takes any
// well-formed profile: the completeness check guards starting the game, and
// an error of a half-written profile must still reach the server.
std::optional<ReportDestination> report_destination(const std::filesystem::path& version_dir) {
  // This uses launch::parse_launch_profile, not the reader in report_sources.
  auto bytes = read_whole_file(version_dir / launch::kLaunchProfileFileName);
  if (!bytes) return std::nullopt;
  auto profile = launch::parse_launch_profile(*bytes);
  if (!profile) return std::nullopt;
  return ReportDestination{.report_url = std::move(profile->report_url),
                           .installation_id = std::move(profile->installation_id)};
}

}  // namespace

std::string report_body(const ReportDestination& destination, const ErrorRecord& record) {
  // nlohmann::json keeps object keys sorted, which is the order reports use.
  nlohmann::json body = nlohmann::json::object();
  body["arch"] = record.arch;
  body["context_json"] = redact_secrets(record.context_json);
  body["event_kind"] = record.event_kind;
  // A missing exit code is written as JSON null rather than left out, so the key set stays the
  // same for every report.
  body["exit_code"] = record.exit_code ? nlohmann::json(*record.exit_code) : nullptr;
  body["fingerprint"] = record.fingerprint;
  body["installation_id"] = destination.installation_id;
  body["launcher_version"] = record.launcher_version;
  body["log_excerpt"] = redact_secrets(record.log_excerpt);
  body["occurred_at"] = record.occurred_at;
  body["os"] = record.os;
  body["pack_version"] = record.version;
  body["phase"] = record.phase;
  body["report_id"] = record.report_id;
  body["severity"] = record.severity;
  body["source"] = record.source;
  body["summary"] = redact_secrets(record.summary);
  // The call indents by two spaces and does not escape to ASCII. The replace handler turns invalid
  // UTF-8 in any string into U+FFFD instead of making nlohmann throw.
  return body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> deliver_error_report(const ReportDestination& destination,
                                                      const ErrorRecord& record,
                                                      std::string_view access_token) {
  // The checks run in this order, and the first one that fails gives the error text. For example,
  // an empty token with no URL reports the missing URL.
  if (!destination.report_url) return std::unexpected("report URL is not configured");
  if (access_token.empty()) return std::unexpected("drasl access token is empty");
  if (auto safe = check_safe_url(*destination.report_url); !safe) {
    return std::unexpected(safe.error().display());
  }
  http::Request request;
  request.method = "POST";
  request.url = *destination.report_url;
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  request.body = report_body(destination, record);
  request.content_type = "application/json; charset=utf-8";
  if (auto sent = http::send(request); !sent) return std::unexpected(sent.error().text);
  return {};
}

DeliveryStatus deliver_stored_report(App& app, const std::filesystem::path& data_root,
                                     const ErrorRecord& record) {
  // Why an attempt failed is not kept anywhere; only the outcome is marked.
  const DeliveryStatus outcome = [&] {
    const auto version_dir = builds::active_version_dir(data_root);
    if (!version_dir) return DeliveryStatus::Failed;
    const auto destination = report_destination(*version_dir);
    if (!destination) return DeliveryStatus::Failed;
    const auto session = accounts::load_stored_session(app);
    if (!session || !*session) return DeliveryStatus::Failed;
    return deliver_error_report(*destination, record, (*session)->accessToken)
               ? DeliveryStatus::Sent
               : DeliveryStatus::Failed;
  }();
  // If the store cannot be opened or the update fails, the row keeps its previous status, but the
  // outcome is still returned.
  if (auto store = open_error_store_at(data_root)) {
    (void)set_delivery_status(*store, record.report_id, outcome);
  }
  return outcome;
}

std::expected<std::uint32_t, std::string> flush_error_reports(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  std::vector<ErrorRecord> pending;
  {
    auto store = open_error_store_at(*data_root);
    if (!store) return std::unexpected(store.error());
    auto records = pending_error_records(*store, kFlushWindow);
    if (!records) return std::unexpected(records.error().display());
    pending = std::move(*records);
  }
  std::uint32_t sent = 0;
  for (const ErrorRecord& record : pending) {
    // A failed delivery is not counted and does not stop the loop.
    if (deliver_stored_report(app, *data_root, record) == DeliveryStatus::Sent) ++sent;
  }
  return sent;
}

}  // namespace kelvara
