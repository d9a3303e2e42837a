// Runs against a real Secret Service: with_keyring.sh starts gnome-keyring on
// a private bus. Without the wrapper the keyring cases skip, so a developer's
// own keyring is never touched.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform_test_support.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

// The two lookup attributes of the entry; the secret-tool commands below use the same values.
constexpr const char* kService = "game.kelvara.launcher";
constexpr const char* kUser = "drasl-session";
// Refusal text expected for secrets past the UTF-16 limit.
constexpr const char* kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

struct PipeClose {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// The output of a shell command (bounded by `timeout`).
std::string command_output(const std::string& command) {
  // timeout bounds a hung secret-tool. If popen fails, the pipe is null and the output stays
  // empty.
  std::unique_ptr<FILE, PipeClose> pipe(::popen(("timeout 10 " + command).c_str(), "r"));
  std::string output;
  char buffer[4096];
  while (pipe && !feof(pipe.get())) {
    size_t n = fread(buffer, 1, sizeof buffer, pipe.get());
    output.append(buffer, n);
  }
  return output;
}

int count_lines_starting_with(const std::string& text, char first) {
  int count = 0;
  // Steps from line start to line start. The break stops at a last line that has no newline, where
  // find returns npos and npos + 1 would wrap to 0.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text[at] == first) ++count;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return count;
}

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the wrapper sets this variable; without it the test skips before any call reaches a
    // keyring.
    if (::getenv("KELVARA_TEST_KEYRING") == nullptr) {
      GTEST_SKIP() << "needs a private keyring: run through with_keyring.sh";
    }
    // Each test starts with no entry, so anything left by an earlier run cannot change the result.
    ASSERT_TRUE(store_->remove().has_value());
  }

  std::string stored() {
    auto value = store_->read();
    EXPECT_TRUE(value.has_value()) << value.error();
    return value && *value ? **value : "<none>";
  }

  std::unique_ptr<CredentialStore> store_ = make_secret_store(kService, kUser);
};

TEST_F(SecretStore, WritesReplacesReadsAndRemovesOneEntry) {
  EXPECT_EQ(stored(), "<none>");

  ASSERT_TRUE(store_->write(R"({"accessToken":"first"})").has_value());
  EXPECT_EQ(stored(), R"({"accessToken":"first"})");

  // Non-ASCII text, including a character outside the BMP, must come back byte for byte.
  const std::string second = R"({"accessToken":"второй","profileName":"Ёжик 🦔"})";
  ASSERT_TRUE(store_->write(second).has_value());
  EXPECT_EQ(stored(), second);
  // Other programs find it by the two attributes, and there is only one entry.
  EXPECT_EQ(command_output("secret-tool lookup service game.kelvara.launcher user drasl-session"),
            second);
  // secret-tool search starts each item it finds with a line beginning with '[', so this counts
  // entries.
  EXPECT_EQ(count_lines_starting_with(
                command_output("secret-tool search --all service game.kelvara.launcher user "
                               "drasl-session 2>&1"),
                '['),
            1);
  // Another user of the same service is another entry.
  EXPECT_EQ(make_secret_store(kService, "someone-else")->read().value(), std::nullopt);

  ASSERT_TRUE(store_->remove().has_value());
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(command_output("secret-tool lookup service game.kelvara.launcher user drasl-session"),
            "");
  // Removing what is not there counts as removed.
  EXPECT_TRUE(store_->remove().has_value());
}

TEST_F(SecretStore, RefusesOverlongOrNonUtf8TextBeforeWriting) {
  const std::string earlier = "earlier session";
  const std::string astral = "\xF0\x9F\xA6\x94";  // one code point, two UTF-16 units
  const std::string cyrillic = "\xD0\x96";        // one code point, one unit, two bytes
  struct Case {
    const char* name;
    std::string secret;
    std::optional<std::string> refusal;
  };
  std::string cyrillic_1280;
  for (int i = 0; i < 1280; ++i) cyrillic_1280 += cyrillic;
  // The edge is 1280 UTF-16 units, or 2560 bytes in UTF-16. 1278 ASCII plus a two-unit character
  // makes 1280 and passes, while 1279 plus it makes 1281 and is refused. 1280 Cyrillic letters
  // pass although their UTF-8 is 2560 bytes, so UTF-8 length is not what counts.
  const Case cases[] = {
      {"1280 ASCII", std::string(1280, 'a'), std::nullopt},
      {"1281 ASCII", std::string(1281, 'a'), kTooLong},
      {"1278 ASCII and an astral character", std::string(1278, 'a') + astral, std::nullopt},
      {"1279 ASCII and an astral character", std::string(1279, 'a') + astral, kTooLong},
      {"1280 Cyrillic letters, 2560 bytes", cyrillic_1280, std::nullopt},
      {"1281 Cyrillic letters", cyrillic_1280 + cyrillic, kTooLong},
      {"not UTF-8", "{\"accessToken\":\"\xFF\"}", "Data is not UTF-8 encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier value is stored first, so a refused write can be shown to leave it untouched.
    ASSERT_TRUE(store_->write(earlier).has_value());
    auto written = store_->write(c.secret);
    if (!c.refusal) {
      EXPECT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(stored(), c.secret);
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), *c.refusal);
      EXPECT_EQ(stored(), earlier);
    }
  }
}

// With no Secret Service on the bus the store's own error is the answer, and
// nothing is kept anywhere else in its place.
TEST(NoSecretService, EveryOperationFailsAndNothingIsWritten) {
  testing::ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  // HOME and the XDG folders point into a fresh folder, the session bus at a socket that does not
  // exist, and DISPLAY is unset, so no Secret Service can be reached.
  testing::ScopedEnv env[] = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_RUNTIME_DIR", home.string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.path() / "no-bus").string()},
      {"DISPLAY", std::nullopt},
  };
  auto store = make_secret_store(kService, kUser);

  auto written = store->write(R"({"accessToken":"secret-token"})");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error(), "");
  // The error text must not echo the secret that was being written.
  EXPECT_EQ(written.error().find("secret-token"), std::string::npos);
  auto read = store->read();
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error(), "");
  auto removed = store->remove();
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error(), "");

  // An empty home means no fallback file was written, and the bus socket path was never created.
  EXPECT_TRUE(fs::is_empty(home));
  EXPECT_FALSE(fs::exists(scratch.path() / "no-bus"));
  // Printed so the real error text shows in the test log.
  std::cout << "error text without a Secret Service: " << written.error() << "\n";
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
