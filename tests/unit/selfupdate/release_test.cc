/*
 * Tests reading a release description from JSON and choosing the package for a platform.
 * read_release returns a release, or an error whose text names the cause with its line and column.
 * select_package takes platform keys in order and returns the url and signature of a matching
 * entry, or a message naming the keys it tried. A top-level url and signature with no platforms
 * object is used as the package.
 */
#include "selfupdate/release.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara::selfupdate {
namespace {

TEST(ReleaseTest, ReadsPlatformsAndStripsLeadingV) {
  // Unknown fields such as "extra" are ignored, and both leading v's of "vv0.3.0-rc.2" are
  // stripped.
  const auto release = read_release(R"({
    "version": "vv0.3.0-rc.2", "notes": "fixes", "pub_date": "2024-05-01T00:00:00Z",
    "extra": {"ignored": [1, 2]},
    "platforms": {
      "windows-x86_64": {"url": "https://a/win.exe", "signature": "U0lH"},
      "linux-x86_64": {"url": "https://a/kelvara", "signature": "c2ln", "size": 5}
    }
  })");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version.text(), "0.3.0-rc.2");
  EXPECT_EQ(release->notes, "fixes");
  // "linux-aarch64" is absent, so the second key is used: keys are tried in order until one is in
  // platforms.
  const auto package = select_package(*release, {"linux-aarch64", "linux-x86_64"});
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->url, "https://a/kelvara");
  EXPECT_EQ(package->signature, "c2ln");
}

TEST(ReleaseTest, TopLevelPackageAndNameSpelling) {
  // "name" serves as the version when "version" is absent.
  const auto release =
      read_release(R"({"name": "v1.2.3", "url": "https://a/p", "signature": "c2ln"})");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version.text(), "1.2.3");
  const auto package = select_package(*release, {"linux-x86_64"});
  ASSERT_TRUE(package);
  EXPECT_EQ(package->url, "https://a/p");
}

TEST(ReleaseTest, RefusesUnreadableDescriptions) {
  struct Case {
    std::string json;
    std::string text;
  };
  // The column is where the parser stood, e.g. in the first case column 30 is the closing brace,
  // where the missing field is found. "version" and "name" count as one field, so giving both is a
  // duplicate.
  const Case cases[] = {
      {R"({"url": "u", "signature": "s"})", "missing field `version` at line 1 column 30"},
      {R"({"version": "0.3.0", "url": "u"})", "missing field `signature` at line 1 column 32"},
      {R"({"version": "0.3", "url": "u", "signature": "s"})",
       "invalid value: string \"0.3\", expected a semantic version at line 1 column 17"},
      {R"({"version": "0.3.0", "name": "0.3.0", "url": "u", "signature": "s"})",
       "duplicate field `version` at line 1 column 28"},
      {R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
       "missing field `signature` at line 1 column 63"},
      {R"({"version": 3, "url": "u", "signature": "s"})",
       "invalid type: integer `3`, expected a string at line 1 column 13"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto release = read_release(c.json);
    ASSERT_FALSE(release) << c.json;
    EXPECT_EQ(release.error().text(), c.text) << c.json;
  }
}

TEST(ReleaseTest, MissingPlatformNamesTheKeysTried) {
  const auto release = read_release(
      R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})");
  ASSERT_TRUE(release);
  const auto package = select_package(*release, {"linux-x86_64"});
  ASSERT_FALSE(package);
  // The object is printed with its keys sorted, so "signature" comes before "url" although the
  // input lists url first.
  EXPECT_EQ(package.error(),
            "none of the platform keys [\"linux-x86_64\"] is in the release's `platforms` "
            "object: {\"windows-x86_64\":{\"signature\":\"s\",\"url\":\"u\"}}");
}

}  // namespace
}  // namespace kelvara::selfupdate
