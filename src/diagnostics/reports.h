// Report delivery: an error record sent as a JSON report to the report
// address of the main build's launch profile, authenticated with the
// player's Drasl access token, and the flush of what is still pending.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "diagnostics/error_record.h"

namespace kelvara {

// What delivery takes from a launch profile.
struct ReportDestination {
  std::optional<std::string> report_url;
  std::string installation_id;
};

// The report body: sixteen keys in ascending order, indented by two spaces,
// with summary, log excerpt and context redacted.
std::string report_body(const ReportDestination& destination, const ErrorRecord& record);

// Checks (report address configured, token not empty, address safe), then
// POSTs the body with "Authorization: Bearer TOKEN". Nothing is sent when a
// check fails. The error is the check's or the HTTP client's text.
std::expected<void, std::string> deliver_error_report(const ReportDestination& destination,
                                                      const ErrorRecord& record,
                                                      std::string_view access_token);

// Delivers one stored record with the main build's active launch profile
// and the stored session, then marks its row sent or failed. Never fails;
// the outcome is returned.
DeliveryStatus deliver_stored_report(App& app, const std::filesystem::path& data_root,
                                     const ErrorRecord& record);

// Delivers the unsent records among the newest 100, oldest first; answers
// how many were sent. Fails only before any delivery (data root, store).
std::expected<std::uint32_t, std::string> flush_error_reports(App& app);

}  // namespace kelvara
