/*
 * Tests the game command builder. quick_play_argument turns a server address into the quick-play
 * option with host:port, using a default port. build_game_command expands ${version_root} and the
 * auth placeholders into the java path, the working directory and the argument list, and joins the
 * class path with ':'.
 */
#include "launch/game_command.h"

#include <gtest/gtest.h>

namespace kelvara::launch {
namespace {

TEST(QuickPlayArgument, PortRules) {
  // A missing, empty, negative, non-numeric, out-of-range or space-led port falls back to 25565. A
  // single leading plus and leading zeros are accepted, 0 becomes 1, and the host is kept as
  // given, even when it is empty or padded.
  const std::pair<const char*, const char*> cases[] = {
      {"H", "H:25565"},
      {"H:25570", "H:25570"},
      {"H:", "H:25565"},
      {"H:0", "H:1"},
      {"H:00080", "H:80"},
      {"H:+25570", "H:25570"},
      {"H:+", "H:25565"},
      {"H:-1", "H:25565"},
      {"H:65535", "H:65535"},
      {"H:65536", "H:25565"},
      {":25570", ":25570"},
      {"[::1]:25570", "[::1]:25570"},
      {"H: 80", "H:25565"},
      {"H:++80", "H:25565"},
      {"H:99999999999", "H:25565"},
      {"", ":25565"},
      {" play.example ", " play.example :25565"},
  };
  for (const auto& [address, joined] : cases) {
    EXPECT_EQ(quick_play_argument(address), std::string("--quickPlayMultiplayer=") + joined)
        << address;
  }
}

TEST(GameCommand, LaysOutTheCommandLineInOrder) {
  LaunchProfile profile{
      .java = "${version_root}/jre/bin/java",
      .working_directory = "${version_root}/run",
      .main_class = "  Main  ",
      .classpath = {"${version_root}/classes", "lib/x.jar"},
      .jvm_args = {},
      .game_args = {"--accessToken", "${auth_access_token}", "--name", "${auth_player_name}"},
      .pack_version = "1",
      .installation_id = "i",
      .report_url = std::nullopt,
      .report_token_file = std::nullopt,
  };
  const accounts::StoredSession session{.accessToken = "t o k",
                                        .clientToken = "c",
                                        .profileId = "u",
                                        .profileName = "Steve",
                                        .apiToken = std::nullopt};
  // The arguments are -cp and the joined class path, then the main class unchanged with its
  // spaces, then the game args with placeholders replaced; a token containing spaces stays one
  // argument.
  const GameCommand command = build_game_command(profile, session, "/v");
  EXPECT_EQ(command.java, "/v/jre/bin/java");
  EXPECT_EQ(command.working_directory, "/v/run");
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"-cp", "/v/classes:lib/x.jar", "  Main  ", "--accessToken",
                                      "t o k", "--name", "Steve"}));

  profile.jvm_args = {"-Dgame.dir=${version_root}", "-Xmx1G"};
  // JVM args come before -cp, so the first argument is now the expanded -D option.
  EXPECT_EQ(build_game_command(profile, session, "/v").arguments.front(), "-Dgame.dir=/v");
  // Empty entries are kept as empty fields, so a lone empty entry joins to an empty string and a
  // middle one gives two separators in a row.
  EXPECT_EQ(join_class_path({""}, ':'), "");
  EXPECT_EQ(join_class_path({"a", "", "b"}, ';'), "a;;b");
}

}  // namespace
}  // namespace kelvara::launch
