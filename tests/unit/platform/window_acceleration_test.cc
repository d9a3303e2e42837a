/*
 * Checks has_render_node on folders built to stand for /dev/dri. An entry such as renderD128 or
 * renderD129 gives true, while a missing or empty folder, or card entries alone, give false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/window_acceleration.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

struct DriCase {
  const char* label;
  bool folder_exists;
  std::vector<std::string> entries;
  bool expected;
};

TEST(WindowAcceleration, OnlyARenderNodeCountsAsAGpu) {
  const DriCase cases[] = {
      {"no /dev/dri at all (a machine without a GPU, a container)", false, {}, false},
      {"empty folder", true, {}, false},
      {"display card only, no render node", true, {"card0", "by-path"}, false},
      {"render node", true, {"card0", "renderD128"}, true},
      {"render node without a card", true, {"renderD129"}, true},
  };
  // Each case rebuilds the folder from nothing, so entries from an earlier case cannot carry over.
  // The entries are plain files, not device nodes.
  const fs::path root = fs::path(::testing::TempDir()) / "kelvara-dri-test";
  for (const DriCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    if (c.folder_exists) fs::create_directories(dri);
    for (const std::string& name : c.entries) std::ofstream(dri / name).put('\n');
    EXPECT_EQ(has_render_node(dri), c.expected);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelvara::platform::linux_impl
