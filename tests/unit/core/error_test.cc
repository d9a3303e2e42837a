/*
 * Checks the user-facing text of each LauncherError alternative and of io_error_text.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelvara {
namespace {

TEST(LauncherErrorText, EveryAlternative) {
  struct Case {
    LauncherError error;
    std::string text;
  };
  const Case cases[] = {
      {InvalidManifest{"bad version"}, "invalid manifest: bad version"},
      {SignatureInvalid{}, "manifest signature is invalid"},
      {IntegrityMismatch{"mods/a.jar"}, "artifact integrity mismatch: mods/a.jar"},
      {UnsafeUrl{" http://x/ "}, "unsafe update URL:  http://x/ "},
      {IoError::from_errno(ENOENT), "No such file or directory (os error 2)"},
      {IoError::with_message("short read"), "short read"},
      {JsonError{"expected value", 1, 1}, "expected value at line 1 column 1"},
      {JsonError{"writer failed", 0, 0}, "writer failed"},
      {SqliteError{"Query returned no rows"}, "Query returned no rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_error_text(c.error), c.text);
  // IO errors print the system's message followed by the errno value, as 13 for EACCES.
  EXPECT_EQ(io_error_text(IoError::from_errno(EACCES)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kelvara
