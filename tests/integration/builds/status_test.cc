// The two status commands over a real data root.
#include "builds/build_status.h"
#include "diagnostics/error_store.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

// With only a service config in a fresh data root, launcher status has no active version, no ready
// profile and zero errors, and takes the server address from the config. The expected data_root is
// JSON-encoded through nlohmann, so the text matches however the temp path must be escaped.
TEST(StatusTest, FreshDataRoot) {
  TestApp app;
  write_file(
      app.resources() / "service-config.json",
      R"({"auth_api":"https://auth.example/authlib-injector","server_address":"play.example"})");
  auto launcher = launcher_status(app.app());
  ASSERT_TRUE(launcher) << launcher.error();
  EXPECT_EQ(
      launcher_status_json(*launcher),
      nlohmann::ordered_json(app.data_root().string()).dump().insert(0, "{\"data_root\":") +
          R"(,"active":null,"profile_ready":false,"error_count":0,"server_address":"play.example"})");
  // On a fresh root, thornvale status is not ready, has no version and counts no mods, and asking
  // for it must not create the thornvale root.
  auto thornvale = thornvale_status(app.app());
  ASSERT_TRUE(thornvale);
  EXPECT_EQ(thornvale_status_json(*thornvale),
            R"({"ready":false,"current_version":null,"source_path":)" +
                nlohmann::ordered_json(app.thornvale_root().string()).dump() +
                R"(,"mod_count":0})");
  EXPECT_FALSE(std::filesystem::exists(app.thornvale_root()));
}

TEST(StatusTest, ActiveVersionsProfilesAndMods) {
  TestApp app;
  write_file(app.resources() / "service-config.json",
             R"({"auth_api":"https://a.example/authlib-injector","server_address":"s"})");
  // active.json carries an extra "note" key, yet the expected JSON shows only current, previous
  // and confirmed, so unknown keys are dropped.
  write_file(app.data_root() / "active.json",
             R"({"current":"1.0","previous":"0.9","confirmed":false,"note":1})");
  // launch-profile.json is made as a directory, and profile_ready stays false: a folder at that
  // path does not count as a profile.
  std::filesystem::create_directories(app.data_root() / "versions" / "1.0" / "launch-profile.json");
  auto launcher = launcher_status(app.app());
  ASSERT_TRUE(launcher) << launcher.error();
  EXPECT_NE(
      launcher_status_json(*launcher).find(
          R"("active":{"current":"1.0","previous":"0.9","confirmed":false},"profile_ready":false)"),
      std::string::npos);

  auto root = app.thornvale_root();
  write_file(root / "active.json", R"({"current":"tv","confirmed":true})");
  auto mods = root / "versions" / "tv" / "game" / "mods";
  // Five files plus a d.jar folder yield a mod_count of 2, so the count does more than match a
  // .jar-like name.
  for (auto name : {"a.jar", "b.JAR", "c.jar.disabled", ".jar", "notes.txt"})
    write_file(mods / name, "");
  std::filesystem::create_directories(mods / "d.jar");
  auto status = thornvale_status(app.app());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mod_count, 2u);
  EXPECT_FALSE(status->ready);  // no launch profile yet
  // Writing this version's launch profile is the only change, and it flips ready to true.
  write_file(root / "versions" / "tv" / "launch-profile.json", "{}");
  EXPECT_TRUE(thornvale_status(app.app())->ready);
}

TEST(StatusTest, PathsThatAreNotUtf8AreAnsweredWithReplacements) {
  // Built directly rather than from a data root, so data_root can hold the byte 0xFF, which is not
  // valid UTF-8.
  LauncherStatus launcher{.data_root = "/data/\xFF",
                          .active = std::nullopt,
                          .profile_ready = false,
                          .error_count = 0,
                          .server_address = "s"};
  // The invalid byte comes out as U+FFFD (bytes EF BF BD) instead of making the dump fail.
  EXPECT_EQ(launcher_status_json(launcher),
            "{\"data_root\":\"/data/\xEF\xBF\xBD\",\"active\":null,\"profile_ready\":false,"
            "\"error_count\":0,\"server_address\":\"s\"}");
  ThornvaleStatus thornvale{.ready = false,
                            .current_version = std::nullopt,
                            .source_path = "/data/\xFF/thornvale",
                            .mod_count = 0};
  EXPECT_EQ(thornvale_status_json(thornvale),
            "{\"ready\":false,\"current_version\":null,\"source_path\":"
            "\"/data/\xEF\xBF\xBD/thornvale\",\"mod_count\":0}");
}

// No service-config.json is written, so launcher status fails with the not-found message, followed
// by the path.
TEST(StatusTest, MissingServiceConfigFailsLauncherStatus) {
  TestApp app;
  auto launcher = launcher_status(app.app());
  ASSERT_FALSE(launcher);
  EXPECT_TRUE(launcher.error().starts_with("Конфигурация сервиса не найдена: "))
      << launcher.error();
}

}  // namespace
}  // namespace kelvara::builds::testing
