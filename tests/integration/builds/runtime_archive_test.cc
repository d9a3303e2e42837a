// Runtime archive extraction over real ZIP files.
#include <sys/stat.h>
#include <zip.h>

#include <map>

#include "builds/runtime_archive.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

// Replaces every copy of `name` (in the local header and the central
// directory) with `stored`, which has the same length: a name libzip cannot
// write, such as one holding a NUL.
std::string with_stored_name(std::string zip, std::string_view name, std::string_view stored) {
  for (auto at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1)) {
    zip.replace(at, name.size(), stored);
  }
  return zip;
}

void put_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t get_le(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The same archive with a ZIP64 end record and locator, and the classic end
// record's count, size and offset saturated, as writers leave them when the
// real values do not fit.
std::string zip64_form(std::string zip) {
  const std::size_t end = zip.size() - 22;  // libzip writes no archive comment
  EXPECT_EQ(zip.substr(end, 4), std::string("PK\x05\x06", 4));
  const std::uint64_t count = get_le(zip, end + 10, 2);
  const std::uint64_t size = get_le(zip, end + 12, 4);
  const std::uint64_t offset = get_le(zip, end + 16, 4);
  std::string record("PK\x06\x06", 4);
  record.resize(56, '\0');
  put_le(record, 4, 44, 8);  // size of the rest of the record
  put_le(record, 12, 45, 2);
  put_le(record, 14, 45, 2);
  put_le(record, 24, count, 8);
  put_le(record, 32, count, 8);
  put_le(record, 40, size, 8);
  put_le(record, 48, offset, 8);
  std::string locator("PK\x06\x07", 4);
  locator.resize(20, '\0');
  put_le(locator, 8, end, 8);
  put_le(locator, 16, 1, 4);
  std::string classic = zip.substr(end);
  put_le(classic, 8, 0xFFFF, 2);
  put_le(classic, 10, 0xFFFF, 2);
  put_le(classic, 12, 0xFFFFFFFF, 4);
  put_le(classic, 16, 0xFFFFFFFF, 4);
  zip.resize(end);
  return zip + record + locator + classic;
}

// Sets the CRC-32 of every entry named `name`, in its local header and in
// the central directory.
std::string with_crc(std::string zip, std::string_view name, std::uint32_t crc) {
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, std::string("PK\x03\x04", 4)) == 0 &&
        zip.compare(at + 30, name.size(), name) == 0 && get_le(zip, at + 26, 2) == name.size()) {
      put_le(zip, at + 14, crc, 4);
    }
    if (zip.compare(at, 4, std::string("PK\x01\x02", 4)) == 0 &&
        zip.compare(at + 46, name.size(), name) == 0 && get_le(zip, at + 28, 2) == name.size()) {
      put_le(zip, at + 16, crc, 4);
    }
  }
  return zip;
}

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : base_(make_temp_dir("archive")) { std::filesystem::create_directories(out_); }
  ~ArchiveTest() override { std::filesystem::remove_all(base_); }

  std::expected<void, std::string> extract(const std::string& zip_bytes) {
    write_file(base_ / "a.zip", zip_bytes);
    return extract_runtime_archive(base_ / "a.zip", out_);
  }

  // The text a CRC-32 mismatch of an entry with data ends the extraction with.
  std::string crc_failure_text() {
    std::string lone = make_zip({{"c.bin", "CORRUPT-lone", false}});
    lone[lone.find("CORRUPT-lone")] = 'X';
    auto failed = extract(lone);
    EXPECT_FALSE(failed);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    return failed ? "" : failed.error();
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

// libzip checks no CRC-32 for an entry without data, stored or deflated to
// nothing; it must still be the CRC-32 of no data, 0.
TEST_F(ArchiveTest, EmptyEntriesWithAWrongCrcAreRefused) {
  const std::string crc_text = crc_failure_text();
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    std::string zip = make_zip({{"first.txt", "1"}, {"empty.txt", "", deflate}, {"last.txt", "2"}});
    auto intact = extract(zip);
    ASSERT_TRUE(intact) << intact.error();
    EXPECT_EQ(read_file(out_ / "empty.txt"), "");

    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    auto wrong = extract(with_crc(zip, "empty.txt", 0x12345678));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), crc_text);
    EXPECT_EQ(read_file(out_ / "first.txt"), "1");
  }
}

// libzip shows each NUL of a stored name as a space; such a name is still
// refused in its entry's turn, in classic and ZIP64 archives alike.
TEST_F(ArchiveTest, StoredNamesWithANulAreRefused) {
  const std::string crc_text = crc_failure_text();
  const std::string unsafe = "Небезопасный путь в runtime-архиве: ";
  std::string corrupt = make_zip({{"bad.bin", "CORRUPT-first", false}, {"okX../../evil", "e"}});
  corrupt[corrupt.find("CORRUPT-first")] = 'X';
  struct Case {
    std::string label;
    std::string zip;
    std::string expected;
  };
  const std::string traversal = make_zip({{"first.txt", "1"}, {"okX../../evil", "evil"}});
  for (const Case& c : std::vector<Case>{
           {"climbs out", traversal, unsafe + "ok␀../../evil"},
           {"climbs out, ZIP64", zip64_form(traversal), unsafe + "ok␀../../evil"},
           {"inside", make_zip({{"first.txt", "1"}, {"lib/aXb.so", "so"}}), unsafe + "lib/a␀b.so"},
           {"before an unsafe name", make_zip({{"first.txt", "1"}, {"okX", "x"}, {"../x", "x"}}),
            unsafe + "ok␀"},
           {"after a CRC mismatch", corrupt, crc_text}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    std::string zip = with_stored_name(c.zip, "okX", std::string("ok\0", 3));
    zip = with_stored_name(zip, "lib/aXb.so", std::string("lib/a\0b.so", 10));
    auto done = extract(zip);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    if (c.expected != crc_text) {
      EXPECT_EQ(read_file(out_ / "first.txt"), "1");
    }
    EXPECT_FALSE(std::filesystem::exists(out_ / "evil"));
    EXPECT_FALSE(std::filesystem::exists(out_ / "lib" / "a b.so"));
    EXPECT_FALSE(std::filesystem::exists(out_ / "ok "));
  }

  auto zip64 = extract(zip64_form(make_zip({{"a.txt", "a"}, {"lib/b.txt", "b", false}})));
  ASSERT_TRUE(zip64) << zip64.error();
  EXPECT_EQ(read_file(out_ / "lib" / "b.txt"), "b");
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

// Enough files in enough folders that every unpacking thread has work; some
// larger than one read buffer, stored and deflated, with every kind of mode.
std::vector<ZipEntry> many_entries(std::size_t count) {
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string folder = "d" + std::to_string(i % 13) + "/s" + std::to_string(i % 3) + "/";
    if (i % 40 == 0) entries.push_back({folder, ""});
    std::size_t size = i % 50 == 7 ? (std::size_t{3} << 19) + i : 100 + i * 37;
    std::string content(size, static_cast<char>('a' + i % 26));
    content.replace(0, std::to_string(i).size(), std::to_string(i));
    static constexpr unsigned kModes[] = {0, 0100644, 0100755, 0104755, 0120777};
    entries.push_back(
        {folder + "f" + std::to_string(i) + ".bin", content, i % 2 == 0, kModes[i % 5]});
  }
  return entries;
}

// Every regular file below `root`: relative path -> (content, permission bits).
std::map<std::string, std::pair<std::string, unsigned>> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::pair<std::string, unsigned>> tree;
  for (auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    tree[item.path().lexically_relative(root).generic_string()] = {read_file(item.path()),
                                                                   info.st_mode & 07777};
  }
  return tree;
}

TEST_F(ArchiveTest, ManyEntriesGiveTheSameTreeAndModes) {
  auto entries = many_entries(400);
  std::map<std::string, std::pair<std::string, unsigned>> expected;
  for (const ZipEntry& entry : entries) {
    if (entry.name.ends_with('/')) continue;
    bool executable = (entry.unix_mode & 0170000) == 0100000 && (entry.unix_mode & 0111) != 0;
    expected[entry.name] = {entry.content, executable ? 0755u : 0644u};
  }
  // A file already in place (like an artifact downloaded before) is reported
  // once before it is replaced.
  write_file(out_ / "d0/s0/f0.bin", "downloaded before");
  auto existing = file_identity(out_ / "d0/s0/f0.bin");
  ASSERT_TRUE(existing);
  std::vector<FileIdentity> told;
  write_file(base_ / "a.zip", make_zip(entries));
  auto done = extract_runtime_archive(base_ / "a.zip", out_,
                                      [&](FileIdentity identity) { told.push_back(identity); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(told, std::vector<FileIdentity>{*existing});
  auto tree = tree_of(out_);
  EXPECT_EQ(tree.size(), expected.size());
  EXPECT_TRUE(tree == expected);
}

// A bad entry among many: the earliest one's failure is reported, as when
// entries are unpacked one after another, and everything before it is there.
TEST_F(ArchiveTest, EarliestBadEntryWinsAmongMany) {
  std::string crc_text;
  {
    std::string lone = make_zip({{"c.bin", "CORRUPT-lone", false}});
    lone[lone.find("CORRUPT-lone")] = 'X';
    auto failed = extract(lone);
    ASSERT_FALSE(failed);
    crc_text = failed.error();
  }
  std::string unsafe_text = "Небезопасный путь в runtime-архиве: ../evil.txt";
  std::string method_text = "unsupported Zip archive: Compression method not supported";
  struct Case {
    std::size_t crc_at;     // index of an entry whose CRC does not match, or 0
    std::size_t unsafe_at;  // index of "../evil.txt", or 0
    std::size_t bzip2_at;   // index of a bzip2 entry, or 0
    std::size_t first_bad;
    const std::string* text;
  };
  bool bzip2 = zip_compression_method_supported(ZIP_CM_BZIP2, 1);
  for (const Case& c : std::vector<Case>{
           {100, 300, 0, 100, &crc_text},
           {300, 100, 0, 100, &unsafe_text},
           {0, 398, 0, 398, &unsafe_text},
           {250, 0, bzip2 ? 150u : 0u, bzip2 ? 150u : 250u, bzip2 ? &method_text : &crc_text}}) {
    SCOPED_TRACE(c.first_bad);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    auto entries = many_entries(400);
    std::string marker = "CORRUPT-" + std::to_string(c.crc_at) + "-";
    if (c.crc_at) entries[c.crc_at] = {"crc/bad.bin", marker, false};
    if (c.unsafe_at) entries[c.unsafe_at] = {"../evil.txt", "evil"};
    if (c.bzip2_at) entries[c.bzip2_at] = {"b.bin", "b", true, 0, ZIP_CM_BZIP2};
    std::string zip = make_zip(entries);
    if (c.crc_at) zip[zip.find(marker)] = 'X';
    auto done = extract(zip);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), *c.text);
    for (std::size_t i = 0; i < c.first_bad; ++i) {
      if (entries[i].name.ends_with('/')) continue;
      ASSERT_EQ(read_file(out_ / entries[i].name), entries[i].content) << entries[i].name;
    }
    EXPECT_FALSE(std::filesystem::exists(base_ / "evil.txt"));
  }
}

// Entries whose outcome depends on their order keep that order's outcome.
TEST_F(ArchiveTest, EntriesThatDependOnTheirOrder) {
  auto first = extract(make_zip({{"x.txt", "1"}, {"./x.txt", "2"}, {"a/../x.txt", "3"}}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(out_ / "x.txt"), "3");

  auto file_then_folder = extract(make_zip({{"a", "file"}, {"a/b", "x"}}));
  ASSERT_FALSE(file_then_folder);
  EXPECT_EQ(file_then_folder.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(out_ / "a"), "file");

  std::filesystem::remove_all(out_);
  std::filesystem::create_directories(out_);
  auto folder_then_file = extract(make_zip({{"c/d", "x"}, {"c", "file"}}));
  ASSERT_FALSE(folder_then_file);
  EXPECT_EQ(folder_then_file.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(out_ / "c" / "d"), "x");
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
