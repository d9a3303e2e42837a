/*
 * Tests the run lifecycle. prepare_diagnostics writes a run marker holding the start time and
 * platform, and a marker left by an earlier run is stored as one unclean-shutdown record before it
 * is replaced; remove_run_marker deletes the marker. After install_panic_recorder, the tests
 * expect a panic on any thread to be stored, the previous hook still to be called once, and the
 * panic text to be stored as valid UTF-8. Helpers read files byte for byte and list stored records
 * through the overload that takes a root.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/ids.h"
#include "diagnostics/lifecycle.h"
#include "platform/process.h"
#include "store_fixture.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so the marker's bytes are compared exactly.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lists up to 100 records; a listing error fails the test and yields an empty list.
std::vector<ErrorRecord> stored(const fs::path& root) {
  auto records = recent_error_records(root, 100);
  EXPECT_TRUE(records) << records.error();
  return records ? *records : std::vector<ErrorRecord>{};
}

class LifecycleTest : public ::testing::Test {
 protected:
  // A subfolder that does not exist yet, so prepare_diagnostics must create the data root itself.
  fs::path root() const { return dir_.path() / "root"; }
  fs::path marker() const { return run_marker_path(root()); }
  testing::TempDir dir_;
};

TEST_F(LifecycleTest, FirstStartWritesMarkerAndRecordsNothing) {
  // Taken before set-up so the marker's start time can be checked to be no earlier.
  const std::string before = unix_seconds_text();
  ASSERT_TRUE(prepare_diagnostics(root()));
  const std::string text = read_text(marker());
  const std::string tail = std::string(" launcher=0.2.6 os=") + platform::platform_os_name() +
                           " arch=" + platform::platform_arch_name();
  ASSERT_TRUE(text.starts_with("started_at=")) << text;
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // Skips the 11 characters of "started_at=" and the fixed tail, leaving only the seconds.
  const std::string seconds = text.substr(11, text.size() - 11 - tail.size());
  EXPECT_GE(std::stoll(seconds), std::stoll(before));
  EXPECT_TRUE(stored(root()).empty());
}

TEST_F(LifecycleTest, LeftoverMarkerIsRecordedOnceThenReplaced) {
  fs::create_directories(marker().parent_path());
  std::ofstream(marker()) << "started_at=1 launcher=0.2.6 os=linux arch=x86_64";
  ASSERT_TRUE(prepare_diagnostics(root()));
  auto records = stored(root());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event_kind, "unclean_shutdown");
  EXPECT_EQ(records[0].severity, "critical");
  EXPECT_EQ(records[0].phase, "startup");
  EXPECT_EQ(records[0].summary, "Предыдущий запуск лаунчера завершился аварийно");
  EXPECT_EQ(records[0].log_excerpt, "started_at=1 launcher=0.2.6 os=linux arch=x86_64");
  // The marker is rewritten for the new run, so its text no longer equals the old one.
  EXPECT_NE(read_text(marker()), records[0].log_excerpt);

  remove_run_marker(root());
  EXPECT_FALSE(fs::exists(marker()));
  remove_run_marker(root());  // already gone: nothing happens
  // With no marker left, a second set-up stores nothing new.
  ASSERT_TRUE(prepare_diagnostics(root()));
  EXPECT_EQ(stored(root()).size(), 1u);
}

TEST_F(LifecycleTest, UnreadableMarkerTextGivesEmptyExcerpt) {
  fs::create_directories(marker().parent_path());
  // Marker bytes that are not UTF-8 give an empty excerpt rather than a failed set-up.
  std::ofstream(marker(), std::ios::binary) << "started_at=\xff\xfe";
  ASSERT_TRUE(prepare_diagnostics(root()));
  auto records = stored(root());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].log_excerpt, "");
}

TEST_F(LifecycleTest, FolderNamedLikeTheMarkerFailsSetUp) {
  // A directory at the marker's path makes set-up fail with the OS error, and nothing is stored.
  fs::create_directories(marker());
  auto prepared = prepare_diagnostics(root());
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().find("os error"), std::string::npos) << prepared.error();
  EXPECT_TRUE(stored(root()).empty());
}

TEST_F(LifecycleTest, BrokenStoreLosesRecordButSetUpSucceeds) {
  fs::create_directories(marker().parent_path());
  std::ofstream(marker()) << "old";
  // The store cannot open, so the leftover marker's record is lost, yet the marker is still
  // rewritten.
  fs::create_directories(error_store_path(root()));  // a folder where the file should be
  ASSERT_TRUE(prepare_diagnostics(root()));
  EXPECT_NE(read_text(marker()), "old");
}

// Counts calls to the hook that was in place before the recorder was installed.
std::atomic<int> g_previous_calls{0};
void counting_hook(const PanicInfo&) { ++g_previous_calls; }

TEST_F(LifecycleTest, PanicOnWorkerThreadIsStoredBeforePreviousHookRuns) {
  ASSERT_TRUE(prepare_diagnostics(root()));
  set_panic_hook(&counting_hook);
  install_panic_recorder(root());
  // Installing twice must not make the recorder call itself; the previous hook is still called
  // once per panic.
  install_panic_recorder(root());  // a second set-up must not loop the hook
  g_previous_calls = 0;

  // Starts at 99 so that a missed assignment shows up.
  std::size_t records_seen_by_previous = 99;
  std::thread worker([&] {
    try {
      panic("worker exploded");
    } catch (const PanicError&) {
    }
    // Read on the worker once the panic has been caught, so one record here means it was stored on
    // that thread.
    records_seen_by_previous = stored(root()).size();
  });
  worker.join();
  // Calling the hook directly with an empty message gives an excerpt of only the location.
  run_panic_hook(PanicInfo{"", "src/x.cc:1:2"});
  set_panic_hook(&default_panic_hook);

  // One call to the previous hook per panic: the worker's panic and the direct call.
  EXPECT_EQ(g_previous_calls.load(), 2);
  EXPECT_EQ(records_seen_by_previous, 1u);
  auto records = stored(root());
  ASSERT_EQ(records.size(), 2u);
  // Listing is newest first, so the direct call's record comes before the worker's.
  EXPECT_EQ(records[0].log_excerpt, "panicked at src/x.cc:1:2");
  const ErrorRecord& worker_record = records[1];
  EXPECT_EQ(worker_record.phase, "panic");
  EXPECT_EQ(worker_record.severity, "critical");
  EXPECT_EQ(worker_record.summary, "Внутренняя ошибка лаунчера");
  EXPECT_TRUE(worker_record.log_excerpt.starts_with("panicked at "));
  EXPECT_TRUE(worker_record.log_excerpt.ends_with(":\nworker exploded"))
      << worker_record.log_excerpt;
  EXPECT_NE(worker_record.log_excerpt.find("lifecycle_test.cc:"), std::string::npos);
}

// A stray byte in a panic message must not make the store unreadable: the
// listing refuses rows that are not UTF-8, which would block every later
// listing and report flush.
TEST_F(LifecycleTest, PanicMessageWithStrayBytesIsStoredAsValidText) {
  ASSERT_TRUE(prepare_diagnostics(root()));
  set_panic_hook(&counting_hook);
  install_panic_recorder(root());
  try {
    // Invalid UTF-8 in the message is replaced with U+FFFD before storing, as the expected excerpt
    // shows.
    panic("name \xFF\xC3(\xE2\x82 end");
  } catch (const PanicError&) {
  }
  set_panic_hook(&default_panic_hook);

  auto records = stored(root());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].log_excerpt.ends_with(":\nname \uFFFD\uFFFD(\uFFFD end"))
      << records[0].log_excerpt;
}

}  // namespace
}  // namespace kelvara
