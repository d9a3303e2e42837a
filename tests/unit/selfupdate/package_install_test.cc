/*
 * Tests the two steps of installing an update package: package_executable picks the executable out
 * of raw bytes or a ZIP archive, and replace_executable writes those bytes over a target file.
 * Each test works in its own TempDir, and the ZIP packages are built on disk by make_zip with
 * libzip. Expected results are exact bytes or exact failure texts. The replace tests check the
 * resulting mode, that only the target is left in the folder, and that a failed replace leaves the
 * target as it was.
 */
#include "selfupdate/package_install.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/selfupdate/test_tools.h"

namespace kelvara::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The literal is split so the hex escape ends at \x7f instead of taking in the hex letters E and
// F; the length 7 takes exactly the bytes written.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         "new launcher";

// A real ZIP archive (deflated entries) of `entries`, written by libzip.
std::string make_zip(const fs::path& file,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE empties any file of the same name, so each call starts a new archive.
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // With a last argument of 0, libzip does not free the buffer; it reads `bytes` later, at
    // zip_close, which the caller's vector outlives.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0);
    // Deflate is set for each entry, so the reader is tested on compressed entries and not stored
    // ones.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  }
  // libzip writes the archive only at zip_close; the file is then read back as the package bytes.
  EXPECT_EQ(zip_close(archive), 0);
  return read_file(file);
}

TEST(PackageInstallTest, FindsTheExecutableInThePackage) {
  testing::TempDir dir;
  const std::string other_elf = std::string(
                                    "\x7f"
                                    "ELF",
                                    4) +
                                "helper";
  struct Case {
    std::string package;
    std::string expected;  // bytes, or the failure text
    bool ok;
  };
  // Raw bytes pass through unchanged. The ZIP cases cover an entry in a subfolder, an entry named
  // like the running executable chosen over an earlier one, an entry named "launcher", and an
  // archive with no match. The rest are bytes of another format, empty input, and bytes that start
  // like a ZIP but are not one.
  const Case cases[] = {
      {kElf, kElf, true},
      {make_zip(dir.path() / "a.zip", {{"README", "text"}, {"bin/kelvara-launcher", kElf}}), kElf,
       true},
      // The entry named like the running executable wins over an earlier one.
      {make_zip(dir.path() / "b.zip", {{"helper", other_elf}, {"kelvara-launcher", kElf}}), kElf,
       true},
      {make_zip(dir.path() / "c.zip", {{"launcher", kElf}}), kElf, true},
      {make_zip(dir.path() / "d.zip", {{"README", "text"}, {"dir/", ""}}),
       "binary for the current target not found in the archive", false},
      {"MZ\x90windows installer", "invalid updater binary format", false},
      {"", "invalid updater binary format", false},
      {"PK\x03\x04 broken archive", "Not a zip archive", false},
  };
  for (const Case& c : cases) {
    const auto executable = package_executable(c.package, "kelvara-launcher");
    ASSERT_EQ(executable.has_value(), c.ok) << c.expected;
    if (c.ok) {
      EXPECT_EQ(*executable, c.expected);
    } else {
      EXPECT_EQ(executable.error(), c.expected);
    }
  }
}

TEST(PackageInstallTest, ReplacesTheExecutableWholeWithMode0755) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "kelvara-launcher";
  write_file(target, "old launcher");
  // Only the owner may read and write, so a result of 0755 shows that the mode is set and not kept
  // from the old file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_executable(target, kElf));
  EXPECT_EQ(read_file(target), kElf);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // A single entry means no temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PackageInstallTest, AFailedReplaceChangesNothing) {
  testing::TempDir dir;
  // Renaming a file over a folder fails after the temporary file is written:
  // the folder stays and no temporary file is left behind.
  const fs::path folder_target = dir.path() / "kelvara-launcher";
  fs::create_directories(folder_target / "inside");
  const auto over_folder = replace_executable(folder_target, kElf);
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A folder nobody may write to, not even root.
  const std::string before = read_file("/proc/version");
  // Only the form of the error is checked: a text that contains "(os error " and ends with ")".
  const auto unwritable = replace_executable("/proc/version", kElf);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().ends_with(")")) << unwritable.error();
  EXPECT_NE(unwritable.error().find("(os error "), std::string::npos) << unwritable.error();
  EXPECT_EQ(read_file("/proc/version"), before);
}

}  // namespace
}  // namespace kelvara::selfupdate
