// Argument extraction and name matching of the command table.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/commands.h"

namespace kelvara {
namespace {

using nlohmann::json;

// One case of the `u32` table: the raw JSON text of the arguments and whether `u32("limit")`
// should accept it.
struct U32Case {
  const char* args;
  bool passes;
};

// The cases show the accepted range is 0 to 4294967295 and that only JSON integers count. 5.0 and
// 5e0 are refused even though their value is whole. Null, strings, booleans, a missing key and a
// top-level array are refused too, and so is 18446744073709551615, which fits 64 bits but not 32.
TEST(CommandArgs, Unsigned32TakesOnlyIntegersInRange) {
  const U32Case cases[] = {
      {R"({"limit":0})", true},
      {R"({"limit":4294967295})", true},
      {R"({"limit":-1})", false},
      {R"({"limit":4294967296})", false},
      {R"({"limit":2.5})", false},
      {R"({"limit":5.0})", false},
      {R"({"limit":5e0})", false},
      {R"({"limit":null})", false},
      {R"({"limit":"5"})", false},
      {R"({"limit":true})", false},
      {R"({})", false},
      {R"([5])", false},
      {R"({"limit":18446744073709551615})", false},
  };
  for (const auto& c : cases) {
    const json value = json::parse(c.args);
    const CommandArgs args("recent_errors", &value);
    const auto limit = args.u32("limit");
    EXPECT_EQ(limit.has_value(), c.passes) << c.args;
    if (!c.passes) {
      // Every failure text must name both the key and the command, each wrapped in backticks, so a
      // caller can tell which argument of which command was wrong.
      EXPECT_NE(limit.error().find("`limit`"), std::string::npos) << limit.error();
      EXPECT_NE(limit.error().find("`recent_errors`"), std::string::npos) << limit.error();
    }
  }
  // The loop only checks acceptance; this line also checks that the top value comes back exactly,
  // not clipped or wrapped.
  const json max = json::parse(R"({"limit":4294967295})");
  EXPECT_EQ(*CommandArgs("recent_errors", &max).u32("limit"), 4294967295u);
}

// `text` needs a JSON string under the key. `optional_text` turns a null or absent key into
// nullopt, but it still fails when the key holds a value of another type.
TEST(CommandArgs, TextAndOptionalText) {
  const json value =
      json::parse(R"({"phase":"","summary":5,"severity":null,"other":"x","details":"a\u0000b"})");
  const CommandArgs args("record_launcher_error", &value);
  EXPECT_EQ(*args.text("phase"), "");  // empty text is taken unchanged
  EXPECT_EQ(*args.text("details"), std::string("a\0b", 3));
  EXPECT_FALSE(args.text("summary").has_value());
  EXPECT_FALSE(args.text("severity").has_value());  // null is not text
  // An absent key is an error for `text`, and its message names the key.
  EXPECT_NE(args.text("missing").error().find("missing"), std::string::npos);

  EXPECT_EQ(*args.optional_text("severity"), std::nullopt);  // null
  EXPECT_EQ(*args.optional_text("absent"), std::nullopt);    // left out
  EXPECT_EQ(*args.optional_text("other"), "x");
  // `summary` holds the number 5: `optional_text` fails here instead of giving nullopt, because
  // only null or absence counts as "no text".
  const auto five = args.optional_text("summary");
  ASSERT_FALSE(five.has_value());
  EXPECT_NE(five.error().find("`summary`"), std::string::npos);
}

// A null JSON pointer stands for arguments that arrived as raw bytes. Every accessor fails on it,
// including `optional_text`, and the message says "raw bytes" and names the command.
TEST(CommandArgs, RawBytesHaveNoKeys) {
  const CommandArgs args("login_drasl", nullptr);
  for (const auto& error : {args.text("username").error(), args.u32("limit").error(),
                            args.optional_text("severity").error()}) {
    EXPECT_NE(error.find("raw bytes"), std::string::npos) << error;
    EXPECT_NE(error.find("`login_drasl`"), std::string::npos) << error;
  }
}

// Unlike raw bytes, a parsed value that is not an object behaves as an object with no keys: `text`
// fails, while `optional_text` gives nullopt instead of an error.
TEST(CommandArgs, NonObjectValueHasNoKeys) {
  for (const char* text : {"null", "[]", "\"username\"", "7"}) {
    const json value = json::parse(text);
    EXPECT_FALSE(CommandArgs("login_drasl", &value).text("username").has_value()) << text;
    EXPECT_EQ(*CommandArgs("x", &value).optional_text("severity"), std::nullopt) << text;
  }
}

// `find_command` matches the whole name byte for byte. A change of case, a leading or trailing
// space, a trailing newline, a prefix of the name and the empty string all miss.
TEST(CommandTable, NamesMatchWholeAndExactly) {
  ASSERT_NE(find_command("launcher_version"), nullptr);
  for (const char* name : {"Launcher_version", "launcher_versioN", " launcher_version",
                           "launcher_version ", "launcher_versio", "launcher_version\n", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // The not-found text quotes the name that was asked for, even when it is a near miss.
  EXPECT_NE(command_not_found_text("launcher_versio").find("launcher_versio"), std::string::npos);
}

TEST(CommandTable, RowsInThePagesOrder) {
  const std::vector<std::string_view> expected = {"launcher_status",
                                                  "recent_errors",
                                                  "record_launcher_error",
                                                  "flush_error_reports",
                                                  "account_status",
                                                  "login_drasl",
                                                  "register_drasl",
                                                  "logout_drasl",
                                                  "skin_status",
                                                  "apply_skin",
                                                  "open_game_folder",
                                                  "thornvale_status",
                                                  "launch_thornvale",
                                                  "launch_game",
                                                  "launcher_version",
                                                  "check_update",
                                                  "install_update",
                                                  "check_thornvale_update",
                                                  "install_thornvale_update",
                                                  "check_launcher_update",
                                                  "install_launcher_update"};
  std::vector<std::string_view> names;
  // `row.name` is compared as a string_view, so the order and spelling of `command_table()` must
  // equal the list above exactly.
  for (const Command& row : command_table()) names.push_back(row.name);
  EXPECT_EQ(names, expected);
  for (const Command& row : command_table()) {
    // A row is a Task exactly when its name starts with "check_" or "install_"; every other row
    // must have a different kind.
    const bool task = row.name.starts_with("check_") || row.name.starts_with("install_");
    EXPECT_EQ(row.kind == CommandKind::Task, task) << row.name;
  }
}

// Each name must lead back to its own row. If two rows shared a name, the lookup would return the
// first one's address for both, and the later row would fail here.
TEST(CommandTable, EveryNameOnce) {
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(find_command(table[i].name), &table[i]) << table[i].name;
  }
}

}  // namespace
}  // namespace kelvara
