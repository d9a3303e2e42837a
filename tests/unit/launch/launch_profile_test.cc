/*
 * Tests load_launch_profile, which reads launch-profile.json from a version folder into a
 * LaunchProfile. The file may be an object with exactly the ten known keys or an array of ten
 * values in field order, and the two report fields may be absent or null. Parse errors come back
 * after a fixed Russian prefix and carry a line and column; a blank main class or an empty class
 * path is refused with a separate fixed text.
 */
#include "launch/launch_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;

// A complete profile in object form; its placeholders and padded main class are kept as written by
// loading.
constexpr const char* kFullProfile = R"({
  "java": "${version_root}/runtime/bin/java",
  "working_directory": "${version_root}/game",
  "main_class": " net.minecraft.client.main.Main ",
  "classpath": ["${version_root}/a.jar", ""],
  "jvm_args": ["-Xmx2G"],
  "game_args": ["--username", "${auth_player_name}"],
  "pack_version": "11.0.3",
  "installation_id": "inst-1",
  "report_url": "https://reports.example/r",
  "report_token_file": null
})";

// A temporary folder that the profile file is written into and that is removed with its contents
// afterwards.
class VersionFolder {
 public:
  VersionFolder() {
    std::string pattern = (fs::temp_directory_path() / "launch-profile-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~VersionFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& text) const {
    std::ofstream(path_ / "launch-profile.json", std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

// Replaces the first occurrence of from with to, and fails the check when from is absent, so no
// case silently tests the unchanged text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(LaunchProfile, ReadsEveryFieldAsWritten) {
  VersionFolder folder;
  folder.write(kFullProfile);
  auto profile = load_launch_profile(folder.path());
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->java, "${version_root}/runtime/bin/java");
  EXPECT_EQ(profile->working_directory, "${version_root}/game");
  // The spaces around the main class are kept, and so is the empty class path entry; loading does
  // not trim or drop them.
  EXPECT_EQ(profile->main_class, " net.minecraft.client.main.Main ");
  EXPECT_EQ(profile->classpath, (std::vector<std::string>{"${version_root}/a.jar", ""}));
  EXPECT_EQ(profile->jvm_args, std::vector<std::string>{"-Xmx2G"});
  EXPECT_EQ(profile->game_args, (std::vector<std::string>{"--username", "${auth_player_name}"}));
  EXPECT_EQ(profile->pack_version, "11.0.3");
  EXPECT_EQ(profile->installation_id, "inst-1");
  EXPECT_EQ(profile->report_url, "https://reports.example/r");
  EXPECT_EQ(profile->report_token_file, std::nullopt);
}

TEST(LaunchProfile, OptionalFieldsMayBeAbsentAndArrayFormIsTheSameRecord) {
  VersionFolder folder;
  folder.write(R"({"java":"j","working_directory":"w","main_class":"M","classpath":["c"],
                   "jvm_args":[],"game_args":[],"pack_version":"1","installation_id":"i"})");
  auto object_form = load_launch_profile(folder.path());
  ASSERT_TRUE(object_form) << object_form.error();
  EXPECT_EQ(object_form->report_url, std::nullopt);
  EXPECT_EQ(object_form->report_token_file, std::nullopt);

  // The array form gives the ten values in field order, with nulls for the two report fields.
  folder.write(R"(["j","w","M",["c"],[],[],"1","i",null,null])");
  auto array_form = load_launch_profile(folder.path());
  ASSERT_TRUE(array_form) << array_form.error();
  // Both forms produce equal profiles, field by field.
  EXPECT_EQ(*array_form, *object_form);
}

TEST(LaunchProfile, MissingFileNamesTheSystemError) {
  VersionFolder folder;
  // A missing file gives the fixed prefix followed by the OS error text and its number.
  EXPECT_EQ(load_launch_profile(folder.path()).error(),
            "Профиль запуска не найден: No such file or directory (os error 2)");
}

struct BadProfile {
  const char* name;
  std::string text;
  std::string expected;  // the whole failure text, or its beginning when ends with "..."
};

TEST(LaunchProfile, RefusesDamagedAndIncompleteFiles) {
  const std::string damaged = "Профиль запуска повреждён: ";
  const std::string incomplete = "Профиль запуска неполный";
  const BadProfile cases[] = {
      {"unknown key", with(kFullProfile, "\"java\"", "\"comment\": \"x\",\n  \"java\""),
       damaged +
           "unknown field `comment`, expected one of `java`, `working_directory`, `main_class`, "
           "`classpath`, `jvm_args`, `game_args`, `pack_version`, `installation_id`, "
           "`report_url`, `report_token_file` at line 2 column 11"},
      {"duplicate key", with(kFullProfile, "\"jvm_args\"", "\"java\": \"x\",\n  \"jvm_args\""),
       damaged + "duplicate field `java` at line 6 column 8"},
      {"missing key", with(kFullProfile, "\"pack_version\": \"11.0.3\",", ""),
       damaged + "missing field `pack_version` at line 12 column 1"},
      {"number for a string", with(kFullProfile, "\"inst-1\"", "7"),
       damaged + "invalid type: integer `7`, expected a string at line 9 column 22"},
      {"null for a required string", with(kFullProfile, "\"11.0.3\"", "null"),
       damaged + "invalid type: null, expected a string at line 8 column 22"},
      {"list element not a string", with(kFullProfile, "[\"-Xmx2G\"]", "[1]"),
       damaged + "invalid type: integer `1`, expected a string at line 6 column 16"},
      {"trailing text", std::string(kFullProfile) + " x",
       damaged + "trailing characters at line 12 column 3"},
      {"nine values", R"(["j","w","M",["c"],[],[],"1","i",null])",
       damaged + "invalid length 9, expected struct LaunchProfile with 10 elements at line 1 "
                 "column 38"},
      {"eleven values", R"(["j","w","M",["c"],[],[],"1","i",null,null,null])",
       damaged + "trailing characters at line 1 column 44"},
      {"top-level string", R"("profile")",
       damaged + "invalid type: string \"profile\", expected struct LaunchProfile at line 1 "
                 "column 9"},
      {"blank main class", with(kFullProfile, "\" net.minecraft.client.main.Main \"", "\" \\t \""),
       incomplete},
      {"main class of Unicode spaces",
       with(kFullProfile, "\" net.minecraft.client.main.Main \"", "\"\u3000\u00a0\u2028\""),
       incomplete},
      {"empty class path", with(kFullProfile, "[\"${version_root}/a.jar\", \"\"]", "[]"),
       incomplete},
  };
  // Each case gets its own folder, so no file carries over into the next; ASSERT stops at the
  // first case that loads.
  for (const BadProfile& c : cases) {
    VersionFolder folder;
    folder.write(c.text);
    auto profile = load_launch_profile(folder.path());
    ASSERT_FALSE(profile) << c.name;
    EXPECT_EQ(profile.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kelvara::launch
