/*
 * Checks where make_paths places the launcher's folders on Linux. The data folder comes from an
 * absolute XDG_DATA_HOME, or else from an absolute HOME plus .local/share, followed by the
 * application id; asking for it creates nothing. The executable path is the target of
 * /proc/self/exe, and the resource folder is its parent unless make_paths is given one. Without a
 * usable /proc, resource_dir fails with "unknown path".
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform_test_support.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// One environment setup for the data folder; nullopt means the variable is unset.
struct DataDirCase {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::string expected;  // the folder, or the failure text
};

TEST(Paths, DataFolderFollowsXdgRulesAndIsNotCreated) {
  // A relative or empty XDG_DATA_HOME is ignored in favour of HOME. When HOME is also unset,
  // relative or empty, the result is the error text "unknown path" rather than a guess.
  const DataDirCase cases[] = {
      {"/srv/data", "/home/ann", "/srv/data/game.kelvara.launcher"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/game.kelvara.launcher"},
      {"", "/home/ann", "/home/ann/.local/share/game.kelvara.launcher"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/game.kelvara.launcher"},
      {std::nullopt, std::nullopt, "unknown path"},
      {"relative/data", "relative/home", "unknown path"},
      {"", "", "unknown path"},
  };
  for (const DataDirCase& c : cases) {
    SCOPED_TRACE("XDG_DATA_HOME=" + c.xdg_data_home.value_or("<unset>") +
                 " HOME=" + c.home.value_or("<unset>"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    auto dir = make_paths("game.kelvara.launcher")->app_local_data_dir();
    EXPECT_EQ(dir ? dir->string() : dir.error(), c.expected);
  }

  // The data home points at a scratch folder that does not exist yet. This shows that
  // app_local_data_dir only computes the path: neither the folder nor its parent is created.
  testing::ScratchDir scratch;
  ScopedEnv xdg("XDG_DATA_HOME", (scratch.path() / "data").string());
  auto dir = make_paths("game.kelvara.launcher")->app_local_data_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_FALSE(fs::exists(scratch.path() / "data"));
}

TEST(Paths, ResourcesAreBesideTheExecutableUnlessOverridden) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  auto paths = make_paths("game.kelvara.launcher");
  EXPECT_EQ(paths->executable_path().value(), exe);
  EXPECT_EQ(paths->resource_dir().value(), exe.parent_path());

  // An override changes only the resource folder; the executable path is still read from /proc.
  auto overridden = make_paths("game.kelvara.launcher", fs::path("/opt/kelvara/resources"));
  EXPECT_EQ(overridden->resource_dir().value(), fs::path("/opt/kelvara/resources"));
  EXPECT_EQ(overridden->executable_path().value(), exe);
}

// Without /proc the executable's folder cannot be found. The child hides
// /proc in a mount namespace of its own and reports what resource_dir gave.
TEST(Paths, ResourceFolderThatCannotBeFoundIsUnknownPath) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = "SKIP";
    // A new user namespace gives the rights to make a private mount namespace. Making / private
    // keeps the tmpfs over /proc from showing in the parent, and the tmpfs hides /proc/self/exe.
    // If any step fails, the answer stays SKIP.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0) {
      auto dir = make_paths("game.kelvara.launcher")->resource_dir();
      answer = dir ? "folder " + dir->string() : dir.error();
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent reads until end of file. Because the parent closed its own write end, that comes
  // when the child exits.
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // SKIP means the system refused the namespaces, not that resource_dir misbehaved.
  if (answer == "SKIP") GTEST_SKIP() << "no private mount namespace here to hide /proc in";
  EXPECT_EQ(answer, "unknown path");
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
