/*
 * Tests reading, activating and confirming active.json, the record of the current and previous
 * version, under a temporary root made fresh for each test. The fixture writes raw text into the
 * record or creates versions/<name> directories, then calls the functions from
 * builds/active_version.h. The tests check either the parsed record or the exact bytes left in the
 * file.
 */
#include "builds/active_version.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kelvara::builds {
namespace {

class ActiveVersionTest : public ::testing::Test {
 protected:
  // The directory name holds both the process id and the test name, so concurrent runs and
  // different tests never share a root. Leftovers are removed before each test and again after it.
  ActiveVersionTest() {
    root_ = std::filesystem::temp_directory_path() /
            ("kelvara-active-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~ActiveVersionTest() override { std::filesystem::remove_all(root_); }

  // Replaces active.json with exactly the given text, with no newline added.
  void write(std::string_view text) { std::ofstream(root_ / "active.json") << text; }
  std::string read() {
    std::ifstream in(root_ / "active.json");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Creates versions/<version> as a directory; activation refuses a version whose directory is
  // missing.
  void install(const std::string& version) {
    std::filesystem::create_directories(root_ / "versions" / version);
  }

  std::filesystem::path root_;
};

// The reader accepts trailing whitespace, a null `previous` and unknown extra fields of any shape.
// It also accepts a three-element array of current, previous and confirmed. It rejects trailing
// junk, bytes before the JSON, a missing `confirmed`, a duplicated key and values of the wrong
// type.
TEST_F(ActiveVersionTest, ReadsWhatTheRulesAllow) {
  struct Case {
    std::string text;
    std::optional<ActiveVersion> expected;
  };
  ActiveVersion plain{"1.2", std::nullopt, false};
  const Case cases[] = {
      {R"({"current":"1.2","confirmed":false})"
       "\n  ",
       plain},
      {R"({"current":"1.2","previous":null,"confirmed":false,"comment":[1,{"x":2}]})", plain},
      {R"(["1.2","1.1",true])", ActiveVersion{"1.2", "1.1", true}},
      {R"({"current":"1.2","confirmed":false}x)", std::nullopt},
      {"\xEF\xBB\xBF"
       R"({"current":"1.2","confirmed":false})",
       std::nullopt},
      {R"({"current":"1.2"})", std::nullopt},
      {R"({"current":"1.2","current":"1.3","confirmed":false})", std::nullopt},
      {R"({"current":1,"confirmed":false})", std::nullopt},
      {R"({"current":"1.2","confirmed":"true"})", std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(read_active_version(root_), c.expected) << c.text;
  }
}

// Each activation writes the two-space indented form with a final newline, sets confirmed to false
// and moves the old current into previous. Activating 1.3 a second time therefore makes previous
// "1.3" itself. No .tmp file is left behind.
TEST_F(ActiveVersionTest, ActivationWritesTheExactFormAndKeepsOneStep) {
  install("1.2");
  install("1.3");
  auto first = activate_staged_version(root_, "1.2");
  ASSERT_TRUE(first);
  EXPECT_EQ(read(),
            "{\n  \"current\": \"1.2\",\n  \"previous\": null,\n  \"confirmed\": false\n}\n");
  ASSERT_TRUE(confirm_active_version(root_));
  ASSERT_TRUE(activate_staged_version(root_, "1.3"));
  EXPECT_EQ(read(),
            "{\n  \"current\": \"1.3\",\n  \"previous\": \"1.2\",\n  \"confirmed\": false\n}\n");
  ASSERT_TRUE(activate_staged_version(root_, "1.3"));
  EXPECT_EQ(read_active_version(root_)->previous, "1.3");
  EXPECT_FALSE(std::filesystem::exists(root_ / "active.json.tmp"));
  EXPECT_EQ(active_version_dir(root_), root_ / "versions" / "1.3");
}

// Activating an absent version, or a name that is a plain file instead of a directory, fails and
// leaves the record unchanged byte for byte.
TEST_F(ActiveVersionTest, RefusalsLeaveTheRecordAlone) {
  write(R"({"current":"1.0","confirmed":true})");
  auto missing = activate_staged_version(root_, "2.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invalid manifest: staged version is absent");
  std::filesystem::create_directories(root_ / "versions");
  std::ofstream(root_ / "versions" / "3.0") << "a file";
  EXPECT_FALSE(activate_staged_version(root_, "3.0"));
  EXPECT_EQ(read(), R"({"current":"1.0","confirmed":true})");
  // `active_version_dir` fails when the current version's directory is missing.
  EXPECT_FALSE(active_version_dir(root_));  // versions/1.0 does not exist

  std::filesystem::remove(root_ / "active.json");
  // Confirming with no record fails with the OS error text and does not create the file.
  auto unconfirmable = confirm_active_version(root_);
  ASSERT_FALSE(unconfirmable);
  EXPECT_EQ(unconfirmable.error().display(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(root_ / "active.json"));
}

}  // namespace
}  // namespace kelvara::builds
