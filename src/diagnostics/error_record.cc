/*
 * Builds error records and the values derived from them. A new record takes the clock, a
 * phase-based report id, the platform names and a fingerprint, and it serializes to an ordered
 * JSON object. The fingerprint hashes source and phase together with the summary, which is first
 * redacted, then lower-cased and white-space-collapsed by ICU. Records that differ only in letter
 * case, spacing or secrets therefore group together. Delivery status converts to and from its
 * stored text.
 */
#include "diagnostics/error_record.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <utility>

#include "core/ids.h"
#include "platform/process.h"

namespace kelvara {
namespace {

// Full Unicode lower-casing (one character may become several; a final
// capital sigma becomes the final small sigma), then every run of
// White_Space characters collapsed to one space, none at either end.
std::string normalize_summary(std::string_view text) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString joined;
  bool pending_space = false;
  // Walks by code point, since char32At and moveIndex32 step over surrogate pairs. A white-space
  // run only sets a flag, and the space is written before the next other character, so "  A\tB  "
  // becomes "a b".
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    i = lower.moveIndex32(i, 1);
    if (u_isUWhiteSpace(c)) {
      // A run before any kept character leaves the flag false, which drops leading white space.
      pending_space = !joined.isEmpty();
      continue;
    }
    if (pending_space) joined.append(static_cast<UChar>(u' '));
    pending_space = false;
    joined.append(c);
  }
  std::string out;
  joined.toUTF8String(out);
  return out;
}

std::string hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so byte 0x3F gives "3f".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string_view delivery_status_text(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::Sent:
      return "sent";
    case DeliveryStatus::Failed:
      return "failed";
    case DeliveryStatus::Queued:
      // Falls through to the shared return, so a value outside the three names is also written as
      // queued.
      break;
  }
  return "queued";
}

DeliveryStatus parse_delivery_status(std::string_view text) {
  if (text == "sent") return DeliveryStatus::Sent;
  if (text == "failed") return DeliveryStatus::Failed;
  return DeliveryStatus::Queued;
}

std::string error_fingerprint(std::string_view source, std::string_view phase,
                              std::string_view summary) {
  // Redaction runs before normalizing, so a token or user folder that differs between runs does
  // not change the fingerprint.
  const std::string normalized = normalize_summary(redact_secrets(summary));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // A zero byte between fields keeps ("ab", "c") and ("a", "bc") from hashing the same.
  const unsigned char separator = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // SHA-256 cannot fail short of memory exhaustion; an empty fingerprint
  // then only loses the grouping of this one record.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), source.data(), source.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), &separator, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), phase.data(), phase.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), &separator, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), normalized.data(), normalized.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) {
    return {};
  }
  return hex(digest.data(), size);
}

ErrorRecord new_error_record(std::string_view source, std::string_view severity,
                             std::string_view event_kind, std::string_view phase,
                             std::string_view version, ErrorDetails details) {
  ErrorRecord record;
  record.report_id = new_report_id(phase);
  record.occurred_at = unix_seconds_text();
  record.source = source;
  record.severity = severity;
  record.event_kind = event_kind;
  // Must run before the summary is moved out below.
  record.fingerprint = error_fingerprint(source, phase, details.summary);
  record.phase = phase;
  record.version = version;
  record.launcher_version = kLauncherVersion;
  record.os = platform::platform_os_name();
  record.arch = platform::platform_arch_name();
  record.exit_code = details.exit_code;
  record.summary = std::move(details.summary);
  record.log_excerpt = std::move(details.log_excerpt);
  record.context_json = std::move(details.context_json);
  return record;
}

nlohmann::ordered_json write_error_record(const ErrorRecord& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["report_id"] = record.report_id;
  out["occurred_at"] = record.occurred_at;
  out["source"] = record.source;
  out["severity"] = record.severity;
  out["event_kind"] = record.event_kind;
  out["fingerprint"] = record.fingerprint;
  out["phase"] = record.phase;
  out["version"] = record.version;
  out["launcher_version"] = record.launcher_version;
  out["os"] = record.os;
  out["arch"] = record.arch;
  // A missing exit code or last attempt becomes JSON null rather than an absent key, so every
  // object has the same keys.
  out["exit_code"] = record.exit_code ? nlohmann::ordered_json(*record.exit_code) : nullptr;
  out["summary"] = record.summary;
  out["log_excerpt"] = record.log_excerpt;
  out["context_json"] = record.context_json;
  out["delivery_status"] = delivery_status_text(record.delivery_status);
  out["attempt_count"] = record.attempt_count;
  out["last_attempt_at"] =
      record.last_attempt_at ? nlohmann::ordered_json(*record.last_attempt_at) : nullptr;
  return out;
}

}  // namespace kelvara
