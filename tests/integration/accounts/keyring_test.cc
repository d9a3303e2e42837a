// kelvara-invoke against the fake Drasl service with a real gnome-keyring:
// run through with_keyring.sh (a private session bus and a throw-away home).
// Without the wrapper the test skips, so nobody's own keyring is touched.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/test_server.h"
#include "tests/unit/accounts/png_fixtures.h"

namespace {

struct PipeClose {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// Output and exit status of a shell command, bounded in time.
std::pair<std::string, int> run(const std::string& command) {
  // Every command is prefixed with timeout 30, so a hung tool or keyring call ends the run instead
  // of blocking the test; a failed popen gives empty output and status -1.
  FILE* raw = ::popen(("timeout 30 " + command).c_str(), "r");
  std::string output;
  char buffer[4096];
  while (raw != nullptr && !feof(raw)) output.append(buffer, fread(buffer, 1, sizeof buffer, raw));
  const int status = raw != nullptr ? ::pclose(raw) : -1;
  // A command killed by a signal, or a popen that failed, reports -1 in place of an exit code.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Wraps text in single quotes for the shell and writes each embedded quote as '\'' so that it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(KeyringSession, SignInCheckSkinAndSignOutThroughTheTool) {
  // The variable is the wrapper's sign; without it the test ends here, before any tool or
  // secret-tool command runs.
  if (::getenv("KELVARA_TEST_KEYRING") == nullptr) {
    GTEST_SKIP() << "needs a private keyring: run through with_keyring.sh";
  }
  ASSERT_TRUE(kelvara::accounts::testing::PngFixtures::get().ready());
  kelvara::testing::TestServer server({KELVARA_PYTHON, KELVARA_DRASL_SERVER});
  const std::filesystem::path home = ::getenv("HOME");
  const std::filesystem::path resources = home / "resources";
  std::filesystem::create_directories(resources);
  // The tool is given this folder through --resources, and the config file in it points the
  // sign-in at the fake service.
  std::ofstream(resources / "service-config.json")
      << R"({"auth_api":")" << server.base_url()
      << R"(/authlib-injector","server_address":"play.example"})";
  // KELVARA_INVOKE is a string literal pasted between single quotes at compile time, so the tool's
  // path reaches the shell quoted.
  const std::string tool = std::string("'" KELVARA_INVOKE "' --resources ") + quoted(resources);
  // Uses the same service and user names that the window's main passes to make_secret_store, so it
  // finds the entry the tool wrote.
  const std::string lookup = "secret-tool lookup service game.kelvara.launcher user drasl-session";

  auto login = run(tool + R"( login_drasl '{"username":"Steve","password":"hunter2-secret"}')");
  EXPECT_EQ(login.second, 0);
  EXPECT_EQ(
      login.first,
      R"({"authenticated":true,"profile_name":"Steve","profile_id":"0123456789abcdef0123456789abcdef"})"
      "\n");
  // The stored JSON begins with the service's tokens, and the client token carries the server-
  // prefix of the reply, not the one sent.
  auto stored = run(lookup);
  EXPECT_TRUE(stored.first.starts_with(
      R"({"accessToken":"access-Steve","clientToken":"server-kelvara-auth-)"))
      << stored.first;
  // Neither the token nor the password is anywhere on disk in the clear.
  EXPECT_EQ(run("grep -rl -e access-Steve -e api-token-1 -e hunter2-secret " + quoted(home)).first,
            "");

  EXPECT_EQ(
      run(tool + " account_status").first,
      R"({"authenticated":true,"profile_name":"Steve","profile_id":"0123456789abcdef0123456789abcdef"})"
      "\n");

  {
    const std::string png = kelvara::accounts::testing::PngFixtures::get().png("rgba8_chunks");
    std::ofstream(home / "skin.png", std::ios::binary) << png;
  }
  // The skin file is base64-encoded by the shell inside the argument; the JSON's quotes are
  // backslash-escaped because the whole argument is double-quoted shell text.
  auto applied =
      run(tool +
          " apply_skin \"{\\\"skinModel\\\":\\\"classic\\\",\\\"skinBase64\\\":\\\"$(base64 -w0 " +
          quoted(home / "skin.png") + ")\\\"}\"");
  EXPECT_EQ(applied.second, 0) << applied.first;
  // Only the prefix of the reply is compared, and a failure prints its first 200 characters.
  EXPECT_TRUE(applied.first.starts_with(
      R"({"ready":true,"requiresRelogin":false,"profileName":"Steve","skinModel":"classic","skinDataUrl":"data:image/png;base64,)"))
      << applied.first.substr(0, 200);

  // Sign-out prints null and removes the keyring entry, so the lookup then comes back empty and
  // the status reports no session.
  EXPECT_EQ(run(tool + " logout_drasl").first, "null\n");
  EXPECT_EQ(run(lookup).first, "");
  EXPECT_EQ(run(tool + " account_status").first,
            R"({"authenticated":false,"profile_name":null,"profile_id":null})"
            "\n");
}

// Without a Secret Service the store's own text is the answer, and nothing
// is written anywhere instead.
TEST(NoSecretService, SignInFailsWithTheStoreText) {
  kelvara::testing::TestServer server({KELVARA_PYTHON, KELVARA_DRASL_SERVER});
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/kelvara-nokeyring.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path home = pattern;
  std::ofstream(home / "service-config.json")
      << R"({"auth_api":")" << server.base_url()
      << R"(/authlib-injector","server_address":"play.example"})";
  // Unsetting both display variables and pointing the session bus at a socket path that is never
  // created leaves no Secret Service to reach.
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quoted(home) +
                          " XDG_DATA_HOME=" + quoted(home / "data") +
                          " DBUS_SESSION_BUS_ADDRESS=unix:path=" + quoted(home / "no-bus") + " ";
  auto login = run(env + "'" KELVARA_INVOKE "' --resources " + quoted(home) +
                   R"( login_drasl '{"username":"Steve","password":"hunter2-secret"}')");
  // The tool fails with status 1 and some text that has no authenticated field, and the grep below
  // confirms that neither token nor password was written to a file instead.
  EXPECT_EQ(login.second, 1);
  EXPECT_FALSE(login.first.empty());
  EXPECT_EQ(login.first.find("authenticated"), std::string::npos) << login.first;
  EXPECT_EQ(run("grep -rl -e access-Steve -e hunter2-secret " + quoted(home)).first, "");
  std::filesystem::remove_all(home);
}

}  // namespace
