/*
 * Tests parse_semver and compare_precedence against strict semantic-version rules. Valid texts
 * must parse and print back unchanged. Texts with leading zeros, missing or extra parts, spaces, a
 * "v" prefix or bad identifiers must fail. Each neighbouring pair in an ascending list must
 * compare correctly in both directions.
 */
#include "selfupdate/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::selfupdate {
namespace {

TEST(SemVerTest, ReadsOnlyStrictVersionsAndWritesThemBack) {
  for (const std::string text :
       {"0.2.6", "0.3.0", "10.20.30", "1.0.0-alpha", "1.0.0-rc.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
        "1.0.0+build.001", "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"}) {
    const auto version = parse_semver(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->text(), text);
  }
  for (const std::string text :
       {"", "0.2", "0.2.6.1", "v0.2.6", "00.2.6", "0.02.6", "0.2.06", "1.0.0-01", "1.0.0-",
        "1.0.0+", "1.0.0-a..b", "1.0.0-a_b", " 0.2.6", "0.2.6 ", "1.-1.0", "a.b.c",
        "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

TEST(SemVerTest, PrecedenceFollowsTheSemanticVersionOrder) {
  // Each is below the next.
  const std::vector<std::string> ordered = {
      "0.2.5",        "0.2.6-0",       "0.2.6-2",          "0.2.6-10",
      "0.2.6-alpha",  "0.2.6-alpha.1", "0.2.6-alpha.beta", "0.2.6-beta",
      "0.2.6-beta.2", "0.2.6-beta.11", "0.2.6-rc.1",       "0.2.6",
      "0.2.7",        "0.3.0",         "0.10.0",           "1.0.0"};
  // Checks each adjacent pair both ways, e.g. "0.2.6-2" is below "0.2.6-10" because numeric
  // identifiers compare as numbers, and "0.2.6-10" is below "0.2.6-alpha" because numeric
  // identifiers rank below alphanumeric ones.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto lower = *parse_semver(ordered[i]);
    const auto higher = *parse_semver(ordered[i + 1]);
    EXPECT_TRUE(compare_precedence(lower, higher) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare_precedence(higher, lower) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata never orders.
  EXPECT_TRUE(compare_precedence(*parse_semver("0.2.6+abc"), *parse_semver("0.2.6")) == 0);
}

}  // namespace
}  // namespace kelvara::selfupdate
