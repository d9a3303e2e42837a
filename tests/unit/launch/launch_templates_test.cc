/*
 * Checks the placeholder expansion of launch templates. expand_version_root puts the version
 * folder in place of each exact, lower-case ${version_root} in a single pass. expand_game_args
 * also replaces session placeholders, but only when one makes up a whole argument.
 * expand_launch_args handles the version root alone.
 */
#include "launch/launch_templates.h"

#include <gtest/gtest.h>

namespace kelvara::launch {
namespace {

const std::filesystem::path kRoot = "/data/game.kelvara.launcher/versions/1.0";

// A session fixture whose profileId and accessToken are the expected replacements for ${auth_uuid}
// and ${auth_access_token}.
accounts::StoredSession session() {
  return {.accessToken = "token-abc",
          .clientToken = "client",
          .profileId = "0123abcd",
          .profileName = "${version_root}",  // never scanned again
          .apiToken = std::nullopt};
}

TEST(LaunchTemplates, VersionRootIsReplacedEverywhereButNeverRescanned) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string root = kRoot.string();
  // Matching is case-sensitive, and an unclosed brace leaves the text alone. In
  // "$${version_root}}" only the inner exact token matches, so the result is "$" + root + "}".
  const Case cases[] = {
      {"", ""},
      {"no placeholder", "no placeholder"},
      {"${version_root}", root},
      {"${version_root}/a:${version_root}/b", root + "/a:" + root + "/b"},
      {"${VERSION_ROOT}/x", "${VERSION_ROOT}/x"},
      {"${version_root/x", "${version_root/x"},
      {"$${version_root}}", "$" + root + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_version_root(c.in, kRoot), c.out) << c.in;
  // A folder whose own name looks like the placeholder is inserted once.
  EXPECT_EQ(expand_version_root("${version_root}", "/d/${version_root}"), "/d/${version_root}");
}

TEST(LaunchTemplates, SessionPlaceholdersOnlyAsWholeGameArguments) {
  const std::vector<std::string> args = {"${auth_uuid}",          "${auth_access_token}",
                                         "${auth_player_name}",   "--uuid=${auth_uuid}",
                                         "${auth_access_token} ", "${version_root}/assets"};
  // Only the first three arguments are whole placeholders, so only they are replaced.
  // "--uuid=${auth_uuid}" and the one with a trailing space stay literal, while ${version_root} is
  // replaced even inside a longer argument.
  EXPECT_EQ(
      expand_game_args(args, session(), kRoot),
      (std::vector<std::string>{"0123abcd", "token-abc", "${version_root}", "--uuid=${auth_uuid}",
                                "${auth_access_token} ", kRoot.string() + "/assets"}));
  // JVM arguments and class path entries know no session placeholder.
  EXPECT_EQ(expand_launch_args({"${auth_access_token}", "${version_root}"}, kRoot),
            (std::vector<std::string>{"${auth_access_token}", kRoot.string()}));
  EXPECT_TRUE(expand_game_args({}, session(), kRoot).empty());
  EXPECT_TRUE(expand_launch_args({}, kRoot).empty());
}

}  // namespace
}  // namespace kelvara::launch
