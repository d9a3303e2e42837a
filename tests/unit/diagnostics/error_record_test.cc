/*
 * Checks the fingerprint helper, record construction and JSON writing, and the mapping between
 * delivery statuses and their texts. Fingerprints are compared with fixed 64-character digests and
 * with each other, which pins the grouping rules (case, spacing, redacted secrets) and the
 * separation of fields. Records are built with new_error_record and written with
 * write_error_record, and the written key order is checked exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/error_record.h"
#include "platform/process.h"

namespace kelvara {
namespace {

TEST(Fingerprint, MatchesAnIndependentDigest) {
  // Computed with Python's hashlib over "launcher\0startup\0" and the
  // redacted, lower-cased, white-space-joined summary.
  EXPECT_EQ(error_fingerprint("launcher", "startup",
                              "  ОШИБКА\u00a0 ΟΔΟΣ\tİstanbul  Bearer abc.def=  \u3000"),
            "d1ebfbba8fb5c4d71f226b0741058f02cfb4d3766052843a52d408bca91ec392");
  // Empty source and phase, with a summary made only of white space, still produce a fixed digest
  // rather than a failure.
  EXPECT_EQ(error_fingerprint("", "", " \u2028 "),
            "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7");
}

TEST(Fingerprint, GroupsLikeErrorsAndSeparatesFields) {
  const std::string base = error_fingerprint("launcher", "launch", "Game failed token=abc");
  // Leading, trailing and repeated white space and upper case in the summary are folded away, so
  // both calls give the same digest.
  EXPECT_EQ(base, error_fingerprint("launcher", "launch", "  GAME   failed\ttoken=abc  "));
  // A fingerprint is 64 characters long.
  EXPECT_EQ(base.size(), 64u);
  const std::string with_secret =
      error_fingerprint("launcher", "launch", "password=one at /home/anna/x bearer q1");
  // Differing secret values and home-folder user names are redacted before hashing, so these two
  // summaries group together.
  EXPECT_EQ(with_secret,
            error_fingerprint("launcher", "launch", "password=two at /home/boris/x bearer q2"));
  // A character moved from the end of the source to the start of the phase.
  EXPECT_NE(error_fingerprint("ab", "c", "s"), error_fingerprint("a", "bc", "s"));
  // The source is compared case-sensitively, unlike the summary.
  EXPECT_NE(error_fingerprint("Launcher", "launch", "x"),
            error_fingerprint("launcher", "launch", "x"));
}

TEST(ErrorRecordTest, NewRecordStartsQueuedAndWritesInFieldOrder) {
  ErrorRecord record = new_error_record(
      "minecraft", "critical", "process_exit", "game", "1.4.0",
      ErrorDetails{
          .summary = "s", .log_excerpt = "l", .context_json = "{}", .exit_code = -1073741819});
  // The report id begins with the phase and a dash; an empty phase gives an id that begins with
  // "-".
  EXPECT_TRUE(record.report_id.starts_with("game-"));
  // The launcher version is set by the launcher itself and does not depend on the version argument
  // passed in.
  EXPECT_EQ(record.launcher_version, "0.2.6");
  EXPECT_EQ(record.os, platform::platform_os_name());
  // The fingerprint is built from the source, the phase and the summary only, not from severity or
  // event kind.
  EXPECT_EQ(record.fingerprint, error_fingerprint("minecraft", "game", "s"));

  // ordered_json keeps insertion order, so iterating items() checks the exact field order of the
  // written object.
  const nlohmann::ordered_json json = write_error_record(record);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "report_id", "occurred_at", "source", "severity", "event_kind", "fingerprint",
                      "phase", "version", "launcher_version", "os", "arch", "exit_code", "summary",
                      "log_excerpt", "context_json", "delivery_status", "attempt_count",
                      "last_attempt_at"}));
  // A large negative exit code is written as a signed integer.
  EXPECT_EQ(json["exit_code"], -1073741819);
  EXPECT_EQ(json["context_json"], "{}");
  EXPECT_EQ(json["delivery_status"], "queued");
  EXPECT_EQ(json["attempt_count"], 0);
  // A new record has never been attempted, so last_attempt_at is written as JSON null rather than
  // left out.
  EXPECT_TRUE(json["last_attempt_at"].is_null());

  // With no exit code the key is still present and holds null.
  record.exit_code.reset();
  EXPECT_TRUE(write_error_record(record)["exit_code"].is_null());
}

TEST(ErrorRecordTest, SameSecondRecordsGetDistinctIds) {
  const auto a = new_error_record("launcher", "error", "ui_error", "", "launcher", {});
  // Two records made back to back, within the same second, must still differ, so the id carries
  // more than a timestamp.
  const auto b = new_error_record("launcher", "error", "ui_error", "", "launcher", {});
  EXPECT_NE(a.report_id, b.report_id);
  EXPECT_TRUE(a.report_id.starts_with("-"));
}

TEST(DeliveryStatusText, ParsesExactTextsOnly) {
  EXPECT_EQ(parse_delivery_status("sent"), DeliveryStatus::Sent);
  EXPECT_EQ(parse_delivery_status("failed"), DeliveryStatus::Failed);
  // Parsing is case-sensitive, and any text it does not recognise, including an upper-case form of
  // a known word, falls back to Queued.
  EXPECT_EQ(parse_delivery_status("SENT"), DeliveryStatus::Queued);
  EXPECT_EQ(parse_delivery_status("anything"), DeliveryStatus::Queued);
  EXPECT_EQ(delivery_status_text(DeliveryStatus::Failed), "failed");
}

}  // namespace
}  // namespace kelvara
