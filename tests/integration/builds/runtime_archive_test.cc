// Runtime archive extraction over real ZIP files.
#include <sys/stat.h>
#include <zip.h>

#include "builds/runtime_archive.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : base_(make_temp_dir("archive")) { std::filesystem::create_directories(out_); }
  ~ArchiveTest() override { std::filesystem::remove_all(base_); }

  std::expected<void, std::string> extract(const std::string& zip_bytes) {
    write_file(base_ / "a.zip", zip_bytes);
    return extract_runtime_archive(base_ / "a.zip", out_);
  }

  std::filesystem::path base_;
  std::filesystem::path out_ = base_ / "out";
};

TEST_F(ArchiveTest, FoldersFilesAndModes) {
  auto done = extract(make_zip({{"lib/", ""},
                                {"lib/a.so", "so", true, 0100755},
                                {"game/mods/x.jar", "x", false},
                                {"a/../b.txt", "b"},
                                {"suid", "s", true, 0104777},
                                {"link", "target/file", true, 0120777},
                                {"win\\sub\\", ""}}));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(out_ / "lib" / "a.so"), "so");
  EXPECT_EQ(read_file(out_ / "game" / "mods" / "x.jar"), "x");
  EXPECT_EQ(read_file(out_ / "b.txt"), "b");
  EXPECT_TRUE(std::filesystem::is_directory(out_ / "win" / "sub"));
  auto mode = [&](const char* name) {
    struct stat info {};
    ::lstat((out_ / name).c_str(), &info);
    return info.st_mode;
  };
  EXPECT_EQ(mode("lib/a.so") & 07777, 0755u);
  EXPECT_EQ(mode("suid") & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(mode("link")));
  EXPECT_EQ(mode("link") & 07777, 0644u);
  EXPECT_EQ(read_file(out_ / "link"), "target/file");
}

TEST_F(ArchiveTest, UnsafeNamesStopTheExtraction) {
  for (std::string name :
       std::vector<std::string>{"../evil.txt", "/evil.txt", "C:evil.txt", "a/../../evil.txt",
                                "\\evil.txt", "\\\\server\\share\\x"}) {
    auto done = extract(make_zip({{"first.txt", "1"}, {name, "evil"}}));
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error(), "Небезопасный путь в runtime-архиве: " + name);
    EXPECT_TRUE(std::filesystem::exists(out_ / "first.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(base_ / "evil.txt"));
  EXPECT_FALSE(is_enclosed_entry_name(std::string("a\0b", 3)));
  EXPECT_TRUE(is_enclosed_entry_name("./x"));
}

TEST_F(ArchiveTest, DamagedArchives) {
  auto not_zip = extract("this is not a zip archive");
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("invalid Zip archive: ")) << not_zip.error();

  std::string stored = make_zip({{"data.bin", "0123456789abcdef", false}});
  auto at = stored.find("0123456789abcdef");
  ASSERT_NE(at, std::string::npos);
  stored[at] = 'X';  // the CRC no longer matches
  auto crc = extract(stored);
  ASSERT_FALSE(crc);
  EXPECT_EQ(read_file(out_ / "data.bin"), "X123456789abcdef");  // written in full first
}

TEST_F(ArchiveTest, OnlyStoredAndDeflatedPlainEntries) {
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    auto bzip2 = extract(make_zip({{"ok.txt", "ok"}, {"b.txt", "b", true, 0, ZIP_CM_BZIP2}}));
    ASSERT_FALSE(bzip2);
    EXPECT_EQ(bzip2.error(), "unsupported Zip archive: Compression method not supported");
    EXPECT_TRUE(std::filesystem::exists(out_ / "ok.txt"));
  }
  if (zip_encryption_method_supported(ZIP_EM_AES_256, 1)) {
    auto encrypted = extract(make_zip({{"e.txt", "e", true, 0, -1, true}}));
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error(), "unsupported Zip archive: Password required to decrypt file");
  }
}

TEST_F(ArchiveTest, PlatformLaunchProfile) {
  write_file(base_ / "launch-profile.json", "old");
  EXPECT_EQ(install_platform_launch_profile(base_).error(),
            "В архиве нет профиля для этой платформы");
  write_file(base_ / "launch-profile.windows-x64.json", "windows");
  EXPECT_FALSE(install_platform_launch_profile(base_));
  write_file(base_ / "launch-profile.linux-x64.json", "linux");
  ASSERT_TRUE(install_platform_launch_profile(base_));
  EXPECT_EQ(read_file(base_ / "launch-profile.json"), "linux");
}

}  // namespace
}  // namespace kelvara::builds::testing
