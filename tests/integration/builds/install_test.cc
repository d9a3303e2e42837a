// The install and check jobs against a real HTTP server on 127.0.0.1, with
// manifests signed at test time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "builds/active_version.h"
#include "builds/update_jobs.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh app, a local site and a signing key. Tests publish manifests through
// site_ and point the app at them by writing the shipped channel file.
class InstallTest : public ::testing::Test {
 protected:
  // A main-build version: a runtime archive with the launch profile and a
  // launcher script, and two mods.
  void stage_main_version(const std::string& version, const std::string& mode = "files") {
    // The false argument selects the main build, whose active record starts unconfirmed.
    site_.manifest() = manifest_skeleton(version, false);
    // Mode 0104755 is a regular file with the setuid bit and 0755. The install checks below expect
    // only 0755 to survive. The "bin/" entry is a bare folder entry.
    site_.add_artifact("runtime/runtime.zip",
                       make_zip({{"launch-profile.json", launch_profile_text()},
                                 {"bin/", ""},
                                 {"bin/start.sh", "#!/bin/sh\n", true, 0104755},
                                 {"lib/core.jar", std::string(300000, 'c'), true, 0100644}}),
                       mode);
    // The mod contents include the version, so an upgrade changes their bytes and sizes.
    site_.add_artifact("mods/alpha.jar", "alpha " + version, mode);
    site_.add_artifact("mods/beta.jar", "beta " + version, mode);
  }

  // Writes the channel into the shipped resource file that the chosen build reads.
  void use_channel(const std::string& public_key_b64, bool thornvale = false) {
    write_file(app_.resources() /
                   (thornvale ? "update-channel.thornvale.json" : "update-channel.tavrin11.json"),
               site_.channel_json(public_key_b64));
  }

  // Keeps only artifact downloads from the site's request log, dropping manifest and signature
  // requests.
  std::vector<std::string> artifact_requests() {
    std::vector<std::string> out;
    for (auto& line : site_.requests()) {
      if (line.find("/artifact-") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  TestApp app_;
  BuildSite site_;
  TestKey key_;
};

// Runs a check, then a first install, then a second version on top, verifying the active record
// after each install.
TEST_F(InstallTest, InstallsActivatesAndReportsProgress) {
  stage_main_version("1.0.0");
  site_.publish(key_);
  use_channel(key_.public_b64());

  auto before = check_update_blocking(app_.app());
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(update_check_json(*before),
            R"({"current_version":null,"latest_version":"1.0.0","update_available":true})");

  auto result = install_update_blocking(app_.app());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(install_result_json(*result), R"({"version":"1.0.0","artifacts":3,"activated":true})");

  EXPECT_EQ(read_file(app_.data_root() / "active.json"),
            "{\n  \"current\": \"1.0.0\",\n  \"previous\": null,\n  \"confirmed\": false\n}\n");
  auto version = app_.data_root() / "versions" / "1.0.0";
  EXPECT_TRUE(std::filesystem::is_regular_file(version / "launch-profile.json"));
  EXPECT_EQ(read_file(version / "mods" / "beta.jar"), "beta 1.0.0");
  // A successful install removes its staging folder and leaves no partial ".download" file.
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "staging" / "1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(version / "mods" / "alpha.download"));

  // Unix modes come back as 0755/0644 only: no setuid bit survives.
  auto script = std::filesystem::status(version / "bin" / "start.sh").permissions();
  EXPECT_EQ(script, std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(version / "lib" / "core.jar").permissions(),
            std::filesystem::perms(0644));

  // The runtime archive is kept in the version's runtime folder, so its size gives the expected
  // event numbers. 11 and 10 are the lengths of "alpha 1.0.0" and "beta 1.0.0". Events follow
  // manifest order: runtime, alpha, beta.
  auto runtime_size = std::filesystem::file_size(version / "runtime" / "runtime.zip");
  std::vector<std::string> expected_events;
  for (std::uint64_t size : {runtime_size, std::uint64_t{11}, std::uint64_t{10}}) {
    auto event = "download-progress {\"channel\":\"main\",\"downloaded\":" + std::to_string(size) +
                 ",\"total\":" + std::to_string(size) + "}";
    expected_events.push_back(event);  // the first chunk
    expected_events.push_back(event);  // the finished file
  }
  EXPECT_EQ(app_.events().taken(), expected_events);

  auto after = check_update_blocking(app_.app());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(update_check_json(*after),
            R"({"current_version":"1.0.0","latest_version":"1.0.0","update_available":false})");

  // The next version keeps the former one as previous.
  stage_main_version("1.1.0");
  site_.publish(key_);
  ASSERT_TRUE(install_update_blocking(app_.app()));
  EXPECT_EQ(
      read_file(app_.data_root() / "active.json"),
      "{\n  \"current\": \"1.1.0\",\n  \"previous\": \"1.0.0\",\n  \"confirmed\": false\n}\n");
}

// Failures of the manifest fetch, the artifacts and the archives. None of
// them may leave a staging folder, a version folder or a new active record.
struct FailureCase {
  std::string name;
  // Rewrites the site before publishing. It may also replace the key text written into the
  // channel.
  std::function<void(BuildSite&, const TestKey&, std::string& channel_key)> arrange;
  std::string expected;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class InstallFailureTest : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

// A confirmed active record for 0.9 must survive every failure byte for byte. The "x" checks cover
// places where an escaping "../x" entry could land.
TEST_P(InstallFailureTest, LeavesNothingBehind) {
  write_file(app_.data_root() / "active.json", "{\"current\":\"0.9\",\"confirmed\":true}");
  stage_main_version("1.0.0");
  std::string channel_key = key_.public_b64();
  GetParam().arrange(site_, key_, channel_key);
  use_channel(channel_key);

  auto result = install_update_blocking(app_.app());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().expected);
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "staging" / "1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "versions" / "1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "x"));
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "staging" / "x"));
  EXPECT_EQ(read_file(app_.data_root() / "active.json"),
            "{\"current\":\"0.9\",\"confirmed\":true}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailureTest,
    ::testing::Values(
        FailureCase{"ThirdArtifactMissing",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // Index 2 is beta.jar, after the runtime archive and alpha. Pointing it at a
                      // missing file fails the install after two artifacts are already downloaded.
                      site.manifest()["artifacts"][2]["url"] = site.url("no-such-file");
                      site.publish(key);
                    },
                    "Обновление не установлено: http status: 404"},
        FailureCase{"TamperedManifest",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      std::string bytes = site.manifest().dump(2);
                      std::string signature = key.sign_b64(bytes);
                      // The signature covers the original bytes, and the first "1.0.0" is then
                      // changed to "2.0.0". This error has no build prefix, unlike the artifact
                      // failures.
                      bytes[bytes.find("1.0.0")] = '2';
                      site.publish_raw(bytes, signature);
                    },
                    "manifest signature is invalid"},
        FailureCase{"WrongKey",
                    [](BuildSite& site, const TestKey& key, std::string& channel_key) {
                      site.publish(key);
                      // A freshly made key differs from the one that signed, so verification fails
                      // although the manifest is intact.
                      channel_key = TestKey().public_b64();
                    },
                    "manifest signature is invalid"},
        FailureCase{"SignatureWithByteOrderMark",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      site.publish(key, "", "\xEF\xBB\xBF");
                    },
                    "manifest signature is invalid"},
        FailureCase{
            "ArchiveEntryClimbsOut",
            [](BuildSite& site, const TestKey& key, std::string&) {
              site.add_artifact("evil.zip", make_zip({{"ok.txt", "fine"}, {"../x", "escaped"}}));
              site.publish(key);
            },
            "Обновление не установлено: Небезопасный путь в runtime-архиве: ../x"},
        FailureCase{"ArchiveEntryClimbsOutAfterManyFiles",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // Three hundred 5000-byte entries come before the escaping one, so the
                      // refusal must also happen late in the archive, with a normal entry still
                      // after it.
                      std::vector<ZipEntry> entries;
                      for (int i = 0; i < 300; ++i) {
                        entries.push_back({"lib/f" + std::to_string(i), std::string(5000, 'f')});
                      }
                      entries.push_back({"../x", "escaped"});
                      entries.push_back({"lib/after", "after"});
                      site.add_artifact("late.zip", make_zip(entries));
                      site.publish(key);
                    },
                    "Обновление не установлено: Небезопасный путь в runtime-архиве: ../x"},
        FailureCase{"ArchiveEntryWithDrive",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // A path with a drive letter and backslash is refused like one that climbs
                      // out.
                      site.add_artifact("evil.zip", make_zip({{"C:\\x", "escaped"}}));
                      site.publish(key);
                    },
                    "Обновление не установлено: Небезопасный путь в runtime-архиве: C:\\x"},
        FailureCase{"NoLaunchProfile",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // With the artifact list emptied, the only artifact is an archive holding
                      // just a platform-suffixed profile. The main build needs a plain
                      // launch-profile.json.
                      site.manifest()["artifacts"] = nlohmann::ordered_json::array();
                      site.add_artifact("runtime.zip",
                                        make_zip({{"launch-profile.windows-x64.json", "{}"}}));
                      site.publish(key);
                    },
                    "Обновление не установлено: runtime-архив не содержит launch-profile.json"},
        FailureCase{"ArtifactOneByteShort",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // Index 1 is alpha.jar. Announcing one byte more than the server sends fails
                      // the size-and-hash check.
                      auto& artifact = site.manifest()["artifacts"][1];
                      artifact["size"] = artifact["size"].get<std::uint64_t>() + 1;
                      site.publish(key);
                    },
                    "Обновление не установлено: artifact integrity mismatch: mods/alpha.jar"},
        FailureCase{"ArtifactWithFlippedByte",
                    [](BuildSite& site, const TestKey& key, std::string&) {
                      // gamma.jar is the fourth artifact, served from "artifact-3". Overwriting it
                      // with "gammA" keeps the announced length but changes a byte.
                      site.add_artifact("mods/gamma.jar", "gamma");
                      write_file(site.folder() / "artifact-3", "gammA");
                      site.publish(key);
                    },
                    "Обновление не установлено: artifact integrity mismatch: mods/gamma.jar"}),
    [](const auto& test_case) { return test_case.param.name; });

// A signature with a trailing line feed and a key surrounded by spaces are both accepted.
TEST_F(InstallTest, SignatureEndingInLineFeedIsAccepted) {
  stage_main_version("1.0.0");
  site_.publish(key_, "\n");
  use_channel("  " + key_.public_b64() + " ");
  auto result = install_update_blocking(app_.app());
  ASSERT_TRUE(result) << result.error();
}

// Here the failure comes at the final check, so the staging folder is kept. Since no active record
// existed before, none is created.
TEST_F(InstallTest, ArchiveOverwritingVerifiedArtifactIsCaught) {
  // The archive comes after the mod and replaces it with other bytes of the
  // same length: the final check must notice although the mod was verified.
  site_.manifest() = manifest_skeleton("1.0.0", false);
  site_.add_artifact("mods/alpha.jar", "alpha");
  site_.add_artifact("runtime.zip", make_zip({{"launch-profile.json", launch_profile_text()},
                                              {"mods/alpha.jar", "ALPHA"}}));
  site_.publish(key_);
  use_channel(key_.public_b64());
  auto result = install_update_blocking(app_.app());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "artifact integrity mismatch: mods/alpha.jar");
  EXPECT_TRUE(std::filesystem::exists(app_.data_root() / "staging" / "1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "active.json"));
}

// An archive with an entry over its own file, after many others: unpacked one
// entry after another, every entry is read before that last one replaces the
// archive, and the install fails only at the final check of the archive. No
// other unpacking thread may still be reading the archive then.
TEST_F(InstallTest, ArchiveEntryOverTheArchiveItself) {
  struct Case {
    std::string artifact;
    std::string entry;
  };
  // Each entry name resolves to the artifact's own path, directly or through "." and ".."
  // segments, at top level or inside "runtime/".
  for (const Case& c : std::vector<Case>{{"rt.zip", "rt.zip"},
                                         {"rt.zip", "./rt.zip"},
                                         {"rt.zip", "a/../rt.zip"},
                                         {"runtime/rt.zip", "runtime/rt.zip"},
                                         {"runtime/rt.zip", "runtime/./x/../rt.zip"}}) {
    SCOPED_TRACE(c.entry);
    std::vector<ZipEntry> entries{{"launch-profile.json", launch_profile_text()}};
    // Two hundred 6000-byte entries, each filled with a letter that cycles through the alphabet,
    // come before the entry that overwrites the archive.
    for (int i = 0; i < 200; ++i) {
      entries.push_back({"lib/f" + std::to_string(i), std::string(6000, 'a' + i % 26), i % 2 == 0});
    }
    entries.push_back({c.entry, "not the archive", false});
    site_.manifest() = manifest_skeleton("1.0.0", false);
    site_.add_artifact(c.artifact, make_zip(entries));
    site_.publish(key_);
    use_channel(key_.public_b64());
    // Ten runs over the same staging folder give any unpacking that still reads the archive a
    // chance to show up.
    for (int run = 0; run < 10; ++run) {
      auto result = install_update_blocking(app_.app());
      ASSERT_FALSE(result);
      ASSERT_EQ(result.error(), "artifact integrity mismatch: " + c.artifact) << "run " << run;
      EXPECT_EQ(read_file(app_.data_root() / "staging" / "1.0.0" / c.artifact), "not the archive");
      // The last library file must be complete. 199 % 26 is 17, so it holds 6000 copies of 'r'.
      EXPECT_EQ(read_file(app_.data_root() / "staging" / "1.0.0" / "lib" / "f199"),
                std::string(6000, 'a' + 199 % 26));
    }
  }
}

// The active record is rewound to 0.9 after a full install. The second install must download
// nothing and reactivate 1.0.0 with 0.9 as previous.
TEST_F(InstallTest, MainBuildActivatesAnIntactInstalledVersion) {
  stage_main_version("1.0.0");
  site_.publish(key_);
  use_channel(key_.public_b64());
  ASSERT_TRUE(install_update_blocking(app_.app()));
  write_file(app_.data_root() / "active.json", "{\"current\":\"0.9\",\"confirmed\":true}");
  // The result is discarded. The later empty check relies on requests() returning only lines
  // logged since the previous call.
  artifact_requests();

  auto again = install_update_blocking(app_.app());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(artifact_requests().empty());
  EXPECT_EQ(read_file(app_.data_root() / "active.json"),
            "{\n  \"current\": \"1.0.0\",\n  \"previous\": \"0.9\",\n  \"confirmed\": false\n}\n");
}

// A Thornvale install copies the linux-x64 profile in as the version's launch-profile.json and
// starts confirmed. It tags every progress event with its own channel.
TEST_F(InstallTest, ThornvaleInstallsConfirmsAndTakesTheShortcut) {
  site_.manifest() = manifest_skeleton("tv-1", true);
  site_.add_artifact("runtime.zip",
                     make_zip({{"launch-profile.linux-x64.json", launch_profile_text()},
                               {"launch-profile.windows-x64.json", "{}"},
                               {"game/mods/one.jar", "1"},
                               {"game/mods/two.jar", "2"}}));
  site_.publish(key_);
  use_channel(key_.public_b64(), true);

  auto check = check_thornvale_update_blocking(app_.app());
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->update_available);

  auto first = install_thornvale_update_blocking(app_.app());
  ASSERT_TRUE(first) << first.error();
  auto root = app_.thornvale_root();
  EXPECT_EQ(read_file(root / "active.json"),
            "{\n  \"current\": \"tv-1\",\n  \"previous\": null,\n  \"confirmed\": true\n}\n");
  EXPECT_EQ(read_file(root / "versions" / "tv-1" / "launch-profile.json"), launch_profile_text());
  for (auto& event : app_.events().taken())
    EXPECT_NE(event.find("\"thornvale\""), std::string::npos);
  EXPECT_EQ(artifact_requests().size(), 1u);

  // Intact and current: confirmed again, nothing downloaded, leftovers gone.
  std::filesystem::create_directories(root / "staging" / "tv-1" / "junk");
  auto second = install_thornvale_update_blocking(app_.app());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(install_result_json(*second), R"({"version":"tv-1","artifacts":1,"activated":true})");
  EXPECT_TRUE(artifact_requests().empty());
  EXPECT_FALSE(std::filesystem::exists(root / "staging" / "tv-1"));
  EXPECT_TRUE(app_.events().taken().empty());
}

TEST_F(InstallTest, ThornvaleNeedsThePlatformProfile) {
  site_.manifest() = manifest_skeleton("tv-1", true);
  // x.jar and x.zip share the download name x.download, one after the other.
  site_.add_artifact("x.jar", "jar");
  site_.add_artifact("x.zip", make_zip({{"launch-profile.json", launch_profile_text()}}));
  site_.publish(key_);
  use_channel(key_.public_b64(), true);
  auto result = install_thornvale_update_blocking(app_.app());
  ASSERT_FALSE(result);
  // Both artifacts are downloaded before the missing platform profile fails the install, and its
  // staging folder is then removed.
  EXPECT_EQ(result.error(), "Thornvale не установлена: В архиве нет профиля для этой платформы");
  EXPECT_FALSE(std::filesystem::exists(app_.thornvale_root() / "staging" / "tv-1"));
  EXPECT_EQ(artifact_requests().size(), 2u);
}

// Two concurrent installs of the same version must both succeed. Between them the artifacts are
// downloaded once, as three requests.
TEST_F(InstallTest, TwoInstallsAtOnceShareNoStagingFolder) {
  stage_main_version("1.0.0");
  site_.publish(key_);
  use_channel(key_.public_b64());
  auto first = std::async(std::launch::async, [&] { return install_update_blocking(app_.app()); });
  auto second = std::async(std::launch::async, [&] { return install_update_blocking(app_.app()); });
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // One of them downloaded; the other found the version installed and intact.
  EXPECT_EQ(artifact_requests().size(), 3u);
  EXPECT_EQ(read_file(app_.data_root() / "active.json"),
            "{\n  \"current\": \"1.0.0\",\n  \"previous\": null,\n  \"confirmed\": false\n}\n");
  EXPECT_FALSE(std::filesystem::exists(app_.data_root() / "staging" / "1.0.0"));
}

TEST_F(InstallTest, LauncherKilledMidDownloadLosesNothing) {
  stage_main_version("1.0.0");
  site_.publish(key_);
  use_channel(key_.public_b64());
  ASSERT_TRUE(install_update_blocking(app_.app()));

  // Version 2 is served slowly; a child process installs it and is killed
  // while the big artifact is still arriving.
  site_.manifest() = manifest_skeleton("2.0.0", false);
  // A 4 MiB entry served in "slow" mode keeps the child in the middle of the runtime download long
  // enough to be killed.
  site_.add_artifact("runtime/runtime.zip",
                     make_zip({{"launch-profile.json", launch_profile_text()},
                               {"big.bin", std::string(4 << 20, 'b'), false}}),
                     "slow");
  site_.publish(key_);
  auto partial = app_.data_root() / "staging" / "2.0.0" / "runtime" / "runtime.download";
  // The child leaves through _exit, so it does not run the parent's exit handlers or test
  // teardown.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto result = install_update_blocking(app_.app());
    ::_exit(result ? 0 : 1);
  }
  // Polls for up to 20 seconds until the partial download has at least one byte, then kills the
  // child.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::error_code error;
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::exists(partial, error) &&
           std::filesystem::file_size(partial, error) > 0)) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(partial)) << "the child never started downloading";
  // The killed install never reached activation, so 1.0.0 stays current.
  EXPECT_EQ(read_active_version(app_.data_root())->current, "1.0.0");

  // The next launcher installs the version in full.
  stage_main_version("2.0.0");
  site_.publish(key_);
  auto result = install_update_blocking(app_.app());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      read_file(app_.data_root() / "active.json"),
      "{\n  \"current\": \"2.0.0\",\n  \"previous\": \"1.0.0\",\n  \"confirmed\": false\n}\n");
}

}  // namespace
}  // namespace kelvara::builds::testing
