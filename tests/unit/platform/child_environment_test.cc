// Every program the launcher starts (the game, the file manager, the launcher
// itself after an update) gets the launcher's environment without what the
// window set for its web process; a value the player set passes through.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform_test_support.h"

extern char** environ;

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Records the environment it was started with, one entry per line, whatever
// its arguments (it stands in for java, xdg-open and the launcher alike).
constexpr const char* kRecorder = R"(#!/bin/sh
tr '\0' '\n' < /proc/$$/environ > "$KELVARA_RECORD.part"
mv "$KELVARA_RECORD.part" "$KELVARA_RECORD"
)";

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::ranges::sort(lines);
  return lines;
}

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  std::ranges::sort(entries);
  return entries;
}

struct Starter {
  const char* what;
  // Starts `program` (the recorder) through the launcher's own code path.
  std::function<void(const ChildEnvironment&, const fs::path& program, const fs::path& scratch)>
      start;
};

const Starter kStarters[] = {
    // First: the forked child allocates, so no thread of an earlier start may exist yet.
    {"the restarted launcher",
     [](const ChildEnvironment& environment, const fs::path& program, const fs::path&) {
       const pid_t child = ::fork();
       ASSERT_GE(child, 0);
       if (child == 0) {
         replace_process(program, environment);
         ::_exit(127);
       }
       int status = 0;
       ASSERT_EQ(::waitpid(child, &status, 0), child);
     }},
    {"the game",
     [](const ChildEnvironment& environment, const fs::path& program, const fs::path& scratch) {
       const auto processes = make_process_launcher(environment);
       auto pid = processes->spawn({program, {"-cp", "x"}, scratch, scratch / "game.log"});
       ASSERT_TRUE(pid.has_value()) << pid.error();
       ASSERT_TRUE(processes->wait(*pid).has_value());
     }},
    {"the file manager",
     [](const ChildEnvironment& environment, const fs::path&, const fs::path& scratch) {
       ASSERT_TRUE(make_folder_opener(environment)->open(scratch).has_value());
     }},
};

TEST(ChildEnvironment, ChildrenGetTheLauncherEnvironmentWithoutTheWebProcessSettings) {
  for (const Starter& starter : kStarters) {
    SCOPED_TRACE(starter.what);
    testing::ScratchDir scratch;
    const fs::path program = scratch.path() / "recorder";
    write_file(program, kRecorder);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(scratch.path() / "bin");
    fs::copy_file(program, scratch.path() / "bin" / "xdg-open");
    ScopedEnv path("PATH", (scratch.path() / "bin").string() + ":" + ::getenv("PATH"));
    const fs::path record = scratch.path() / "record";
    ScopedEnv record_env("KELVARA_RECORD", record.string());
    ScopedEnv player("KELVARA_TEST_PLAYER_SET", "player");
    ScopedEnv launcher("KELVARA_TEST_LAUNCHER_SET", std::nullopt);
    const std::vector<std::string> started_with = this_environment();

    ChildEnvironment environment;
    environment.set_for_web_process("KELVARA_TEST_PLAYER_SET", "launcher");
    environment.set_for_web_process("KELVARA_TEST_LAUNCHER_SET", "launcher");
    // The web process, which inherits this process's environment, sees the
    // launcher's value; the player's own value is not replaced.
    EXPECT_STREQ(::getenv("KELVARA_TEST_LAUNCHER_SET"), "launcher");
    EXPECT_STREQ(::getenv("KELVARA_TEST_PLAYER_SET"), "player");

    starter.start(environment, program, scratch.path());
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(sorted_lines(read_file(record)), started_with);
  }
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
