/*
 * Tests that the folder opener finds xdg-open through PATH, gives it the folder as its single
 * argument with no shell in between, and reaps it in the background. A fake xdg-open placed first
 * on PATH records how it was started: its pid, argument count, arguments and the targets of its
 * three standard streams. It writes a .part file and renames it, so the record appears complete or
 * not at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform_test_support.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// A stand-in xdg-open, first on PATH, that records how it was started.
constexpr const char* kFakeXdgOpen = R"(#!/bin/sh
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
{
  echo "$$"
  echo "$#"
  printf '%s\n' "$@"
  echo "$streams"
} > "$KELVARA_RECORD.part"
mv "$KELVARA_RECORD.part" "$KELVARA_RECORD"
)";

TEST(FolderOpener, StartsXdgOpenWithTheFolderAsItsOneArgumentAndReapsIt) {
  testing::ScratchDir scratch;
  const fs::path bin = scratch.path() / "bin";
  fs::create_directories(bin);
  write_file(bin / "xdg-open", kFakeXdgOpen);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path record = scratch.path() / "record";
  ScopedEnv path("PATH", bin.string() + ":" + ::getenv("PATH"));
  ScopedEnv record_env("KELVARA_RECORD", record.string());

  // The name carries a shell substitution and quotes. If a shell parsed it, touch would create
  // "pwned" and the recorded argument count or text would differ.
  const fs::path folder = scratch.path() / "Kelvara data; $(touch pwned) 'x'";
  const ChildEnvironment environment;
  ASSERT_TRUE(make_folder_opener(environment)->open(folder).has_value());

  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }));
  const std::string text = read_file(record);
  // The first record line is the fake's pid. The rest must be exactly one argument, the folder
  // verbatim, then /dev/null for stdin, stdout and stderr.
  const std::string pid = text.substr(0, text.find('\n'));
  EXPECT_EQ(text.substr(pid.size() + 1),
            "1\n" + folder.string() + "\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(scratch.path() / "pwned"));
  // Reaped in the background: no zombie is left once the opener has ended.
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists("/proc/" + pid); }));
}

TEST(FolderOpener, MissingXdgOpenIsAStartFailure) {
  testing::ScratchDir scratch;
  // PATH holds only the empty scratch folder, so xdg-open cannot be found and open must fail with
  // the system's text.
  ScopedEnv path("PATH", scratch.path().string());
  const ChildEnvironment environment;
  auto opened = make_folder_opener(environment)->open(scratch.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
