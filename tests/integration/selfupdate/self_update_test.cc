// The self-update commands against a release served from 127.0.0.1 and
// signed by the real minisign tool with keys made for the test. The
// "launcher" is a copy in a temporary folder; its bytes show whether an
// install changed anything.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "diagnostics/lifecycle.h"
#include "platform/process.h"
#include "selfupdate/launcher_update.h"
#include "tests/support/fake_app.h"
#include "tests/support/test_server.h"
#include "tests/unit/selfupdate/test_tools.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::read_file;
using testing::unbase64;
using testing::write_file;

// The check's answer whenever the served version is not greater than the running 0.2.6.
constexpr const char* kNoUpdate =
    R"({"current_version":"0.2.6","latest_version":null,"update_available":false})";
// Begins with the ELF magic bytes. Tests compare the launcher file against it to see whether an
// install touched it.
constexpr const char* kOldLauncher =
    "\x7f"
    "ELF the running launcher 0.2.6";

// The key looked up under "platforms" in latest.json, in the same os-arch form as "windows-x86_64"
// below.
std::string platform_key() {
  return std::string(platform::platform_os_name()) + "-" + platform::platform_arch_name();
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // Binding to port 0 lets the kernel choose a free port; it is read back and the socket closed,
  // so connecting there is refused unless another program takes the port meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// With no options set, the package is served as v0.3.0 at its own URL and signed with the
// configured key, using a prehashed signature.
struct Publish {
  std::string version = "v0.3.0";
  bool legacy = false;
  const testing::MinisignKey* key = nullptr;  // the configured key when null
  std::string package_name = "kelvara-launcher-0.3.0";
  std::string package_url = {};  // the served file when empty
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  // Making minisign keys runs the real tool, so the keys and the fake release's bytes are made
  // once and shared by every test of the suite.
  static void SetUpTestSuite() {
    keys_ = std::make_unique<testing::TempDir>();
    key_ = std::make_unique<testing::MinisignKey>(keys_->path() / "release");
    other_key_ = std::make_unique<testing::MinisignKey>(keys_->path() / "other");
    new_launcher_ = read_file(KELVARA_FAKE_RELEASE);
  }
  static void TearDownTestSuite() {
    // The keys are reset before `keys_`, since their files live in that folder.
    key_.reset();
    other_key_.reset();
    keys_.reset();
  }

  // Each test gets a fresh folder with a release server serving "www", an executable old launcher
  // and a run marker. The updater points at this server's latest.json and trusts the suite's
  // release key.
  void SetUp() override {
    fs::create_directories(www());
    fs::create_directories(dir_.path() / "app");
    server_ = std::make_unique<testing::TestServer>(
        std::vector<std::string>{KELVARA_PYTHON, KELVARA_RELEASE_SERVER, www().string()});
    write_file(launcher(), kOldLauncher);
    fs::permissions(launcher(), fs::perms(0755));
    fake_.paths.executable = launcher();
    fake_.paths.data_dir = dir_.path() / "data";
    fs::create_directories(marker().parent_path());
    // Written so that tests can check an install leaves the marker alone.
    write_file(marker(), "started_at=1");
    fake_.updater = {.endpoint = url("/files/latest.json"), .pubkey = key_->pubkey_setting()};
  }

  fs::path www() const { return dir_.path() / "www"; }
  fs::path launcher() const { return dir_.path() / "app" / "kelvara-launcher"; }
  fs::path marker() const { return run_marker_path(dir_.path() / "data"); }
  std::string url(const std::string& path) const { return server_->base_url() + path; }

  // Serves `package` as the release `options.version`, signed as asked;
  // returns the package's path on the server's disk.
  fs::path publish(const std::string& package, const Publish& options = {}) {
    // Each call overwrites the package and latest.json, so only the most recent publish is served.
    const fs::path file = www() / options.package_name;
    write_file(file, package);
    const std::string signature =
        (options.key ? options.key : key_.get())->sign(file, options.legacy);
    const std::string address =
        options.package_url.empty() ? url("/files/" + options.package_name) : options.package_url;
    write_file(www() / "latest.json", R"({"version": ")" + options.version +
                                          R"(", "notes": "n", "platforms": {")" + platform_key() +
                                          R"(": {"url": ")" + address + R"(", "signature": ")" +
                                          signature + R"("}}})");
    return file;
  }

  std::string check() {
    App app = fake_.app();
    auto answer = check_launcher_update(app);
    // Success and failure both become one string, so each case compares a single value.
    return answer ? launcher_update_check_json(*answer) : "failure: " + answer.error();
  }

  std::string install() {
    App app = fake_.app();
    auto done = install_launcher_update(app);
    return done ? "installed" : done.error();
  }

  // A failed install leaves the launcher, the marker and the process alone.
  void expect_nothing_installed() {
    EXPECT_EQ(read_file(launcher()), kOldLauncher);
    EXPECT_EQ(fake_.control.restarts(), 0u);
    EXPECT_TRUE(fs::exists(marker()));
    // The app folder must hold only the launcher: no temporary or backup file may be left beside
    // it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(launcher().parent_path()), fs::directory_iterator()),
        1);
  }

  static inline std::unique_ptr<testing::TempDir> keys_;
  static inline std::unique_ptr<testing::MinisignKey> key_;
  static inline std::unique_ptr<testing::MinisignKey> other_key_;
  static inline std::string new_launcher_;

  testing::TempDir dir_;
  std::unique_ptr<testing::TestServer> server_;
  testing::FakeApp fake_;
};

TEST_F(SelfUpdateTest, CheckOffersOnlyAGreaterVersionAndDownloadsNothing) {
  struct Case {
    std::string version;
    std::string answer;
  };
  // Versions follow semantic ordering: 0.2.7-beta.1 is greater than 0.2.6, while the prerelease
  // 0.2.6-rc.1 is smaller. A leading "v" is accepted.
  const Case cases[] = {
      {"v0.3.0", R"({"current_version":"0.2.6","latest_version":"0.3.0","update_available":true})"},
      {"0.2.7-beta.1",
       R"({"current_version":"0.2.6","latest_version":"0.2.7-beta.1","update_available":true})"},
      {"0.2.6", kNoUpdate},
      {"0.2.6-rc.1", kNoUpdate},
      {"v0.2.5", kNoUpdate},
  };
  for (const Case& c : cases) {
    publish(new_launcher_, {.version = c.version});
    EXPECT_EQ(check(), c.answer) << c.version;
  }
  // After all five checks, the server's log must show requests for latest.json but none for the
  // package.
  const std::string requests = server_->read_available_output();
  EXPECT_EQ(requests.find("/files/kelvara-launcher"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /files/latest.json application/json"), std::string::npos)
      << requests;
}

TEST_F(SelfUpdateTest, EndpointAnswersThatGiveNoRelease) {
  struct Case {
    std::string endpoint;
    std::string check;
    std::string install;
  };
  const std::string not_fetched = "Could not fetch a valid release JSON from the remote";
  write_file(www() / "broken.json", R"({"version": "0.3"})");
  // A 204 answer means no release, so the check reports no update and the install returns its
  // no-update text. The other endpoints fail both calls with the same error, the check prefixing
  // "failure: ".
  const Case cases[] = {
      {url("/status/204"), kNoUpdate, kNoLauncherUpdateText},
      {url("/status/404"), "failure: " + not_fetched, not_fetched},
      {url("/status/500"), "failure: " + not_fetched, not_fetched},
      {url("/files/broken.json"),
       "failure: invalid value: string \"0.3\", expected a semantic version at line 1 column 17",
       "invalid value: string \"0.3\", expected a semantic version at line 1 column 17"},
      {"", "failure: Updater does not have any endpoints set.",
       "Updater does not have any endpoints set."},
      {"http://example.com/_kelvara/launcher/latest.json",
       "failure: unsafe update URL: http://example.com/_kelvara/launcher/latest.json",
       "unsafe update URL: http://example.com/_kelvara/launcher/latest.json"},
  };
  for (const Case& c : cases) {
    fake_.updater.endpoint = c.endpoint;
    EXPECT_EQ(check(), c.check) << c.endpoint;
    EXPECT_EQ(install(), c.install) << c.endpoint;
  }
  // Unreachable: the HTTP client's own text.
  fake_.updater.endpoint = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  const std::string unreachable = install();
  EXPECT_NE(unreachable, not_fetched);
  EXPECT_FALSE(unreachable.empty());
  EXPECT_EQ(check(), "failure: " + unreachable);
  expect_nothing_installed();
}

TEST_F(SelfUpdateTest, InstallReplacesTheLauncherAndAsksForARestart) {
  struct Case {
    const char* name;
    bool legacy;
    bool zipped;
  };
  // Covers a prehashed signature, a legacy signature, and a zip that holds a README besides the
  // launcher.
  for (const Case c :
       {Case{"prehashed", false, false}, Case{"legacy", true, false}, Case{"zip", false, true}}) {
    // The previous round replaced the launcher and may have touched the marker, so both are reset.
    write_file(launcher(), kOldLauncher);
    write_file(marker(), "started_at=1");
    std::string package = new_launcher_;
    if (c.zipped) {
      const fs::path archive = dir_.path() / "release.zip";
      int error = 0;
      zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      // Passing 0 as the last argument means libzip does not free these buffers. They must stay
      // valid until zip_close writes the archive, which holds for the literal and the static
      // string.
      zip_file_add(zip, "README.txt", zip_source_buffer(zip, "notes", 5, 0), 0);
      zip_file_add(zip, "kelvara-launcher",
                   zip_source_buffer(zip, new_launcher_.data(), new_launcher_.size(), 0), 0);
      ASSERT_EQ(zip_close(zip), 0);
      package = read_file(archive);
    }
    const auto before = fake_.control.restarts();
    publish(package, {.legacy = c.legacy});
    ASSERT_EQ(install(), "installed") << c.name;
    EXPECT_EQ(read_file(launcher()), new_launcher_) << c.name;
    struct stat info {};
    ASSERT_EQ(::stat(launcher().c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits, so extra special bits would also fail the
    // check.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << c.name;
    // Each install asks for exactly one restart.
    EXPECT_EQ(fake_.control.restarts(), before + 1) << c.name;
    // The body leaves the run marker alone: in the window the exit event
    // before the restart removes it, and kelvara-invoke must not touch it.
    EXPECT_EQ(read_file(marker()), "started_at=1") << c.name;
  }
  // No temporary file is left beside the launcher.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(launcher().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdateTest, TamperedOrUnreachablePackagesInstallNothing) {
  // Signed with another key.
  publish(new_launcher_, {.key = other_key_.get()});
  // Signed by a key other than the configured one.
  EXPECT_TRUE(install().starts_with("the signature was made with another key: key id "));
  expect_nothing_installed();

  // A byte flipped after signing.
  const fs::path file = publish(new_launcher_);
  std::string flipped = new_launcher_;
  // XOR with 0x20 flips one bit in the middle byte after signing, so the package no longer matches
  // its signature.
  flipped[flipped.size() / 2] ^= 0x20;
  write_file(file, flipped);
  EXPECT_EQ(install(), "the signature does not match the package");
  expect_nothing_installed();

  // The trusted comment edited after signing.
  publish(new_launcher_);
  std::string description = read_file(www() / "latest.json");
  // 14 is the length of the searched text, so `at` points at the signature's first character.
  const auto at = description.find("\"signature\": \"") + 14;
  const std::string signature = description.substr(at, description.find('"', at) - at);
  std::string signature_file = unbase64(signature);
  // Inserts "9" after "timestamp:" inside the decoded signature file. The package signature stays
  // valid, but the trusted comment's own signature no longer does.
  signature_file.replace(signature_file.find("timestamp:"), 10, "timestamp:9");
  description.replace(at, signature.size(), base64(signature_file));
  write_file(www() / "latest.json", description);
  EXPECT_EQ(install(), "the trusted comment's signature does not match");
  expect_nothing_installed();

  // A wrong configured key, a missing package and an unsafe package address.
  publish(new_launcher_);
  fake_.updater.pubkey = "not a key";
  EXPECT_EQ(install(), "the public key is not valid base64");
  // The real key is restored so that the following cases fail only on the package address.
  fake_.updater.pubkey = key_->pubkey_setting();
  publish(new_launcher_, {.package_url = url("/files/missing")});
  EXPECT_EQ(install(), "`Download request failed with status: 404 Not Found`");
  // Every refusal is named with its standard reason phrase.
  for (const auto& [status, reason] : {std::pair{409, "Conflict"},
                                       {418, "I'm a teapot"},
                                       {451, "Unavailable For Legal Reasons"},
                                       {511, "Network Authentication Required"},
                                       {599, "<unknown status code>"}}) {
    // The server answers with the status named in the path. 599 has no standard phrase, so the
    // client prints "<unknown status code>".
    publish(new_launcher_, {.package_url = url("/status/" + std::to_string(status))});
    EXPECT_EQ(install(), "`Download request failed with status: " + std::to_string(status) + " " +
                             reason + "`");
  }
  publish(new_launcher_, {.package_url = "http://example.com/kelvara-launcher"});
  EXPECT_EQ(install(), "unsafe update URL: http://example.com/kelvara-launcher");
  // Signed, but not an executable for this system.
  publish("MZ windows installer");
  // Signed with the right key but not an executable for this system; even so, nothing is
  // installed.
  EXPECT_EQ(install(), "invalid updater binary format");
  expect_nothing_installed();
}

TEST_F(SelfUpdateTest, APackageForAnotherPlatformOnlyIsNamed) {
  write_file(
      www() / "latest.json",
      R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})");
  const std::string text = install();
  // Only a windows-x86_64 entry exists. The error lists the keys tried, starting with this
  // platform's key, and the check reports the same text.
  EXPECT_TRUE(text.starts_with("none of the platform keys [\"" + platform_key() + "\"]")) << text;
  EXPECT_EQ(check(), "failure: " + text);
  expect_nothing_installed();
}

// The whole road through kelvara-invoke: the test build takes its endpoint
// and key from the environment the test gives it.
TEST_F(SelfUpdateTest, InvokeToolInstallsAndRunsTheNewLauncher) {
  const fs::path copy = dir_.path() / "app" / "kelvara-invoke";
  fs::copy_file(KELVARA_SELFUPDATE_INVOKE, copy);
  // Kept so that any change to the tool's own file can be detected.
  const std::string original = read_file(copy);
  const fs::path data_home = dir_.path() / "xdg";
  // The launcher window's run marker, placed under the XDG data folder the tool is given.
  const fs::path window_marker = run_marker_path(data_home / "game.kelvara.launcher");
  // The test build reads its endpoint and key from these variables through its release settings.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_DATA_HOME", data_home.string()},
      {"KELVARA_TEST_UPDATE_ENDPOINT", url("/files/latest.json")},
      {"KELVARA_TEST_UPDATE_PUBKEY", key_->pubkey_setting()},
  };
  const fs::path file = publish(new_launcher_);

  const auto checked = testing::run_process({copy.string(), "check_launcher_update"}, env);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out,
            R"({"current_version":"0.2.6","latest_version":"0.3.0","update_available":true})"
            "\n");

  // The served bytes no longer match the signature in latest.json, so the tool must exit with 1
  // and leave its own file unchanged.
  write_file(file, new_launcher_ + "tampered");
  const auto refused = testing::run_process({copy.string(), "install_launcher_update"}, env);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_EQ(refused.out, "the signature does not match the package\n");
  EXPECT_TRUE(read_file(copy) == original) << "the tampered package changed the launcher";

  write_file(file, new_launcher_);
  fs::create_directories(window_marker.parent_path());
  write_file(window_marker, "started_at=1");
  // On success the new launcher is in place and run. Its stdout is the fake release's version
  // answer, and stderr notes the restart.
  const auto installed = testing::run_process({copy.string(), "install_launcher_update"}, env);
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_NE(installed.err.find("restart requested"), std::string::npos) << installed.err;
  // The restarted program is the new one, and it reports its version.
  EXPECT_EQ(installed.out, "\"0.3.0\"\n");
  EXPECT_TRUE(read_file(copy) == new_launcher_);
  // The run marker is the window's: the tool's update leaves it as it was.
  EXPECT_EQ(read_file(window_marker), "started_at=1");
  // The package was really downloaded, as a binary response.
  const std::string requests = server_->read_available_output();
  EXPECT_NE(requests.find("GET /files/kelvara-launcher-0.3.0 application/octet-stream"),
            std::string::npos)
      << requests;
}

}  // namespace
}  // namespace kelvara
