// Error records: the one record every kept error becomes, its JSON form,
// redaction of secrets and user names, and the fingerprint that groups like
// errors. Everything here is pure apart from the clock, the process id and
// the report-id sequence, and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/version.h"

namespace kelvara {

// The launcher's own version, written into every record and the run marker.

enum class DeliveryStatus { Queued = 0, Sent = 1, Failed = 2 };

// "queued", "sent", "failed".
std::string_view delivery_status_text(DeliveryStatus status);
// "sent" and "failed" exactly; any other text (letter case included) is queued.
DeliveryStatus parse_delivery_status(std::string_view text);

// The caller's part of a new record.
struct ErrorDetails {
  std::string summary;
  std::string log_excerpt;
  std::string context_json;  // a JSON object as text, or empty
  std::optional<std::int32_t> exit_code;
};

// Fields in the order of the JSON form and of the store's columns.
struct ErrorRecord {
  std::string report_id;
  std::string occurred_at;  // whole Unix seconds
  std::string source;       // "launcher" or "minecraft"
  std::string severity;
  std::string event_kind;
  std::string fingerprint;  // 64 lower-case hex digits
  std::string phase;
  std::string version;  // "launcher", or the build's pack version
  std::string launcher_version;
  std::string os;
  std::string arch;
  std::optional<std::int32_t> exit_code;
  std::string summary;
  std::string log_excerpt;
  std::string context_json;
  DeliveryStatus delivery_status = DeliveryStatus::Queued;
  std::uint32_t attempt_count = 0;
  std::optional<std::string> last_attempt_at;

  friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};

// A queued record with no attempts: report id "PHASE-SECONDS-PID-SEQ", the
// current time, this launcher's version and platform names, and the
// fingerprint of (source, phase, summary). Nothing is checked.
ErrorRecord new_error_record(std::string_view source, std::string_view severity,
                             std::string_view event_kind, std::string_view phase,
                             std::string_view version, ErrorDetails details);

// Hides bearer tokens, the values of secret key-value pairs (access/refresh
// token, authorization, password, session) and the user's folder name in
// profile paths ("C:\Users\NAME", "/Users/NAME", "/home/NAME"). Applying it
// twice gives the same text as applying it once.
std::string redact_secrets(std::string_view text);

// SHA-256 of source, NUL, phase, NUL and the redacted, fully lower-cased
// summary with its white-space runs collapsed to single spaces; lower-case hex.
std::string error_fingerprint(std::string_view source, std::string_view phase,
                              std::string_view summary);

// The record as one JSON object with its eighteen keys in field order.
nlohmann::ordered_json write_error_record(const ErrorRecord& record);

}  // namespace kelvara
