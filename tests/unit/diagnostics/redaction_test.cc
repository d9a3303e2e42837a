/*
 * Table-driven checks of redact_secrets: each case gives an input and the exact output, and every
 * output must come back unchanged when redacted again. The cases cover bearer tokens, key/value
 * secrets with several separators, Windows and Unix user folders, and Unicode white space. A timed
 * case bounds the cost on a large log excerpt.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "diagnostics/error_record.h"

namespace kelvara {
namespace {

// One row of the table: the raw text and its expected redaction.
struct RedactionCase {
  const char* input;
  const char* expected;
};

class RedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactionTest, RedactsAndIsStable) {
  const RedactionCase& c = GetParam();
  const std::string once = redact_secrets(c.input);
  EXPECT_EQ(once, c.expected);
  // Because redaction is idempotent, text that is already stored can pass through it again without
  // gaining extra markers.
  EXPECT_EQ(redact_secrets(once), once) << "redacting twice must change nothing";
}

// The bearer keyword is rewritten as "Bearer" whatever its case, and the token after it,
// punctuation included, is replaced up to the next white space. A key separated by ":" or "=",
// with any spacing, becomes key=[REDACTED], keeping what follows the value, such as ", next" or
// ";rest". Keys may contain spaces, dashes or underscores, and "session" matches inside a longer
// word. Drive letters and folder names match in any case, with either slash.
INSTANTIATE_TEST_SUITE_P(
    Table, RedactionTest,
    ::testing::Values(
        RedactionCase{"no secrets here", "no secrets here"},
        RedactionCase{"token bearer abc.DEF_1~+/-== rest", "token Bearer [REDACTED] rest"},
        RedactionCase{"BEARER\t\txyz", "Bearer [REDACTED]"},
        // Step 1 writes "Bearer", which step 2 then takes as the value.
        RedactionCase{"Authorization: Bearer abc123", "Authorization=[REDACTED] [REDACTED]"},
        RedactionCase{"password : hunter2, next", "password=[REDACTED], next"},
        RedactionCase{"Access-Token=abc;rest", "Access-Token=[REDACTED];rest"},
        RedactionCase{"refresh token: r1 access_token=a2",
                      "refresh token=[REDACTED] "
                      "access_token=[REDACTED]"},
        RedactionCase{"mysession=42", "mysession=[REDACTED]"},
        RedactionCase{"C:\\Users\\ivan\\AppData\\x", "C:\\Users\\[USER]\\AppData\\x"},
        RedactionCase{"d:\\USERS\\Пётр\\game", "d:\\USERS\\[USER]\\game"},
        RedactionCase{"C:/Users/ivan/AppData", "C:/Users/[USER]/AppData"},
        RedactionCase{"/home/ivan/.local/share x", "/home/[USER]/.local/share x"},
        // Unicode white space separates like ASCII white space.
        RedactionCase{"bearer\u00a0tok password\u2003=\u3000secret\u00a0tail",
                      "Bearer [REDACTED] password=[REDACTED]\u00a0tail"}));

TEST(RedactionSpeed, FourHundredKilobyteExcerptIsQuick) {
  std::string excerpt;
  // Repeats a log-like line until the text reaches 400 KiB, so that every line has secrets to
  // replace.
  while (excerpt.size() < 400 * 1024) {
    excerpt += "[12:00:01] [Render thread/INFO]: Setting user: Steve password=x bearer y ";
    excerpt += "C:\\Users\\steve\\AppData session: abc\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string out = redact_secrets(excerpt);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The 500 ms bound catches redaction whose cost grows much faster than its input.
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
  // The user folder name followed by a backslash never survives, so every user folder in the
  // excerpt was masked.
  EXPECT_EQ(out.find("steve\\"), std::string::npos);
  EXPECT_EQ(redact_secrets(out), out);
}

}  // namespace
}  // namespace kelvara
