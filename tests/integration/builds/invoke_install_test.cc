// Installs by kelvara-invoke under strace, which shows the order of the
// install's system calls and can make the kernel fail chosen ones: a sync
// that really fails, and when new folders reach the disk.
#include <optional>
#include <sstream>

#include "tests/integration/builds/build_fixture.h"
#include "tests/support/run_program.h"

namespace kelvara::builds::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InvokeInstallTest : public ::testing::Test {
 protected:
  InvokeInstallTest() : base_(make_temp_dir("invoke")) {}
  ~InvokeInstallTest() override { fs::remove_all(base_); }

  // Each test's data root lies below its own XDG_DATA_HOME.
  fs::path data_root(const std::string& home) const {
    return base_ / home / "game.kelvara.launcher";
  }

  // Version 1.0.0 of the main or the Thornvale build: a runtime archive with
  // both launch profiles and a library, and a mod.
  void publish(bool thornvale) {
    site_.manifest() = manifest_skeleton("1.0.0", thornvale);
    site_.add_artifact("runtime.zip",
                       make_zip({{"launch-profile.json", launch_profile_text()},
                                 {"launch-profile.linux-x64.json", launch_profile_text()},
                                 {"lib/core.jar", "core"}}));
    site_.add_artifact("mods/alpha.jar", "alpha");
    site_.publish(key_);
    write_file(
        resources_ / (thornvale ? "update-channel.thornvale.json" : "update-channel.tavrin11.json"),
        site_.channel_json(key_.public_b64()));
  }

  struct Outcome {
    std::optional<int> exit;
    std::string answer;  // what the tool printed
  };

  Outcome install(bool thornvale, const std::string& home, std::vector<std::string> options) {
    std::vector<std::string> argv{"strace", "-f", "-qq", "-E",
                                  "XDG_DATA_HOME=" + (base_ / home).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {KELVARA_INVOKE, "--resources", resources_.string(),
                             thornvale ? "install_thornvale_update" : "install_update"});
    auto answer = base_ / "answer.txt";
    Outcome outcome;
    outcome.exit = kelvara::testing::run_program(argv, 60s, answer, base_ / "errors.txt");
    outcome.answer = read_file(answer);
    return outcome;
  }

  fs::path base_;
  fs::path resources_ = base_ / "resources";
  BuildSite site_;
  TestKey key_;
};

// A downloaded artifact is synced with the staging folder before the move
// into place; when its sync fails, the install fails as its download would
// have: the build's prefix, and no staging folder left. An unpacked file's
// failed sync keeps its own text and the staging folder, like every failure
// of the move into place.
TEST_F(InvokeInstallTest, FailedSyncOfADownloadedArtifact) {
  const std::string eio = "Input/output error (os error 5)";
  struct Case {
    bool thornvale;
    std::string file;
    std::string expected;
  };
  for (const Case& c :
       std::vector<Case>{{false, "mods/alpha.jar", "Обновление не установлено: " + eio},
                         {false, "runtime.zip", "Обновление не установлено: " + eio},
                         {true, "mods/alpha.jar", "Thornvale не установлена: " + eio},
                         {false, "lib/core.jar", eio}}) {
    SCOPED_TRACE(c.file);
    publish(c.thornvale);
    auto root = c.thornvale ? data_root("home") / "thornvale" : data_root("home");
    auto staging = root / "staging" / "1.0.0";
    auto outcome = install(c.thornvale, "home",
                           {"-o", "/dev/null", "-P", (staging / c.file).string(), "-e",
                            "trace=fsync", "-e", "inject=fsync:error=EIO"});
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.answer, c.expected + "\n");
    EXPECT_EQ(fs::exists(staging), c.expected == eio);
    EXPECT_FALSE(fs::exists(root / "versions" / "1.0.0"));
    EXPECT_FALSE(fs::exists(root / "active.json"));
  }
}

// Each folder an install makes on the way to "active.json" ("thornvale" and
// "versions") is on the disk, its parent folder synced after it was made,
// before "active.json" is replaced.
TEST_F(InvokeInstallTest, NewFoldersReachTheDiskBeforeActivation) {
  for (bool thornvale : {false, true}) {
    SCOPED_TRACE(thornvale ? "thornvale" : "main");
    std::string home = thornvale ? "thornvale-home" : "main-home";
    publish(thornvale);
    auto trace = base_ / (home + ".trace");
    auto outcome = install(
        thornvale, home,
        {"-y", "-o", trace.string(), "-e", "trace=mkdir,mkdirat,fsync,rename,renameat,renameat2"});
    ASSERT_EQ(outcome.exit, 0) << outcome.answer;

    std::vector<std::string> lines;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto root = thornvale ? data_root(home) / "thornvale" : data_root(home);
    auto find = [&](std::size_t from, std::size_t to, const std::string& call,
                    const std::string& text) -> std::optional<std::size_t> {
      for (std::size_t i = from; i < to; ++i) {
        if (lines[i].find(call) != std::string::npos && lines[i].find(text) != std::string::npos)
          return i;
      }
      return std::nullopt;
    };
    auto activation =
        find(0, lines.size(), "rename", "\"" + (root / "active.json").string() + "\"");
    ASSERT_TRUE(activation) << read_file(trace);

    std::vector<fs::path> folders{root / "versions"};
    if (thornvale) folders.push_back(root);
    for (const fs::path& folder : folders) {
      SCOPED_TRACE(folder.string());
      auto made = find(0, *activation, "mkdir", "\"" + folder.string() + "\"");
      ASSERT_TRUE(made) << read_file(trace);
      EXPECT_TRUE(find(*made, *activation, "fsync(", "<" + folder.parent_path().string() + ">"))
          << read_file(trace);
    }
  }
}

}  // namespace
}  // namespace kelvara::builds::testing
