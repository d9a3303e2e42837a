/*
 * Tests the crash excerpt. collect_crash_excerpt joins the launcher log, the newest crash file in
 * the work folder's crash-reports folder and a crash file from the work folder itself, in that
 * order. Each part sits under an === name === header, is cut to a tail, and is followed by a blank
 * line before the next. The helpers it uses are tested too: to_valid_utf8 replaces broken byte
 * runs, is_crash_file_name decides by name, and read_file_tail reads the end of a file by seeking.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "diagnostics/crash_excerpt.h"
#include "store_fixture.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, because the tests write into folders that do not exist
// yet.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void set_time(const fs::path& path, fs::file_time_type time) { fs::last_write_time(path, time); }

TEST(Utf8Text, ReplacesEachMaximalIllFormedPiece) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD encoded in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // A truncated but otherwise valid start counts as one piece. Bytes that cannot continue a valid
  // sequence at that point are replaced one by one, as in overlong forms, surrogates or values
  // above U+10FFFF.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xD0", r},                          // cut two-byte letter
      {"\xBF\xD0\xB0", r + "\xD0\xB0"},     // stray continuation, then "а"
      {"\xE2\x82", r},                      // truncated three-byte piece is one
      {"\xF0\x9F\x98", r},                  // truncated four-byte piece is one
      {"\xE0\x80\x80", r + r + r},          // overlong: each byte alone
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"a\xFF"
       "b\xC0\xAF",
       "a" + r + "b" + r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out);
}

// As the cases show, case does not matter, crash- counts only at the start of a name, and dmp
// alone is not a .dmp ending.
TEST(CrashFileName, FollowsTheLowerCasedRule) {
  for (const char* name :
       {"crash-2024-01-01_client.txt", "CRASH-X.TXT", "HS_ERR_PID1234.log", "core.DMP", "crash-"}) {
    EXPECT_TRUE(is_crash_file_name(name)) << name;
  }
  for (const char* name : {"latest.log", "my-crash-.txt", "dmp", "hs_err.log"}) {
    EXPECT_FALSE(is_crash_file_name(name)) << name;
  }
}

class CrashExcerptTest : public ::testing::Test {
 protected:
  // Both the work folder and the launcher log lie inside the per-test temporary folder, and
  // neither exists until a test writes it.
  fs::path work() const { return dir_.path() / "game"; }
  fs::path log() const { return dir_.path() / "diagnostics" / "thornvale-latest.log"; }
  testing::TempDir dir_;
};

// With no log and no folders, the excerpt is empty text, not an error.
TEST_F(CrashExcerptTest, NothingThereGivesEmptyText) {
  EXPECT_EQ(collect_crash_excerpt(work(), log()), "");
}

TEST_F(CrashExcerptTest, PartsInOrderWithTails) {
  write_file(log(), "short log");
  write_file(work() / "crash-reports" / "Crash-Old.txt", "old");
  // This is 200,003 bytes, longer than the crash-file tail of 131,072 bytes, so only the last
  // 131,069 x characters and END remain.
  write_file(work() / "crash-reports" / "crash-new.txt", std::string(200'000, 'x') + "END");
  write_file(work() / "hs_err_pid42.log", "jvm died");
  // latest.log sits in the work folder, but its name does not mark it as a crash file.
  write_file(work() / "latest.log", "not a crash file");
  const auto now = fs::file_time_type::clock::now();
  set_time(work() / "crash-reports" / "Crash-Old.txt", now - std::chrono::hours(1));
  set_time(work() / "crash-reports" / "crash-new.txt", now);

  const std::string excerpt = collect_crash_excerpt(work(), log());
  // The log's header reads game-latest.log whatever the file is named, and the older crash report
  // loses to the newer one.
  const std::string expected = "=== game-latest.log ===\nshort log\n\n=== crash-new.txt ===\n" +
                               std::string(131'072 - 3, 'x') + "END\n\n" +
                               "=== hs_err_pid42.log ===\njvm died";
  EXPECT_EQ(excerpt, expected);
}

TEST_F(CrashExcerptTest, CutInsideCyrillicLetterStartsWithOneReplacement) {
  // 98,307 bytes: the tail of 98,304 starts on the second byte of a letter.
  std::string body;
  // Each Ж is two bytes, so 49,153 of them plus a make 98,307 bytes. The log tail of 98,304 drops
  // three bytes: the whole first letter and the first byte of the second.
  for (int i = 0; i < 49'153; ++i) body += "Ж";
  body += "a";
  write_file(log(), body);
  const std::string excerpt = collect_crash_excerpt(work(), log());
  EXPECT_TRUE(excerpt.starts_with("=== game-latest.log ===\n\xEF\xBF\xBD\xD0\x96"));
}

TEST_F(CrashExcerptTest, EqualTimesTakeTheOneListedLast) {
  const fs::path folder = work() / "crash-reports";
  for (const char* name : {"crash-a.txt", "crash-b.txt", "crash-c.txt"}) {
    write_file(folder / name, name);
  }
  const auto when = fs::file_time_type::clock::now();
  std::string last;
  // Directory order is unspecified, so the test records the name the iterator gives last and
  // expects that file to win the tie.
  for (const auto& entry : fs::directory_iterator(folder)) {
    set_time(entry.path(), when);
    last = entry.path().filename().string();
  }
  EXPECT_EQ(collect_crash_excerpt(work(), log()), "=== " + last + " ===\n" + last);
}

TEST_F(CrashExcerptTest, UnreadableNewestFileGivesNoPartForItsFolder) {
  // Root ignores the permissions set below, so the test cannot run as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path folder = work() / "crash-reports";
  write_file(folder / "crash-old.txt", "old");
  write_file(folder / "crash-new.txt", "new");
  const auto now = fs::file_time_type::clock::now();
  set_time(folder / "crash-old.txt", now - std::chrono::hours(1));
  set_time(folder / "crash-new.txt", now);
  // The newest file can't be opened, so the folder yields no part rather than its older file,
  // while the top-level file still appears.
  fs::permissions(folder / "crash-new.txt", fs::perms::none);
  write_file(work() / "CRASH-top.txt", "top");
  EXPECT_EQ(collect_crash_excerpt(work(), log()), "=== CRASH-top.txt ===\ntop");
}

TEST_F(CrashExcerptTest, HugeFileTailIsReadBySeeking) {
  // A sparse file of 4 GiB: reading it whole would take seconds and memory.
  const fs::path big = dir_.path() / "big.log";
  write_file(big, "");
  // Resizing makes a sparse 4 GiB file without writing its bytes.
  fs::resize_file(big, 4ull << 30);
  {
    std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>((4ull << 30) - 4));
    out << "tail";
  }
  const auto start = std::chrono::steady_clock::now();
  // Asks for the last 10 bytes: six zero bytes from the hole, then tail. The 200 ms bound shows
  // the file is not read whole.
  auto tail = read_file_tail(big, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, std::string(6, '\0') + "tail");
  // A missing path and a folder both give no value.
  EXPECT_FALSE(read_file_tail(dir_.path() / "missing", 10));
  EXPECT_FALSE(read_file_tail(dir_.path(), 10));
}

}  // namespace
}  // namespace kelvara
