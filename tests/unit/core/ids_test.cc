/*
 * Tests the Unix-seconds text and report IDs. A report ID joins a prefix, the seconds, a process
 * ID and a sequence number with hyphens. The sequence number comes from one counter shared by all
 * prefixes and threads.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Fractions are dropped, so 1.9 s gives 1, and any time before the epoch gives 0.
TEST(TimeText, WholeSecondsAndZeroBeforeEpoch) {
  EXPECT_EQ(unix_seconds_text(system_clock::time_point{} + milliseconds(1900)), "1");
  EXPECT_EQ(unix_seconds_text(system_clock::time_point{} + std::chrono::seconds(1700000000)),
            "1700000000");
  EXPECT_EQ(unix_seconds_text(system_clock::time_point{} - std::chrono::seconds(5)), "0");
  EXPECT_EQ(unix_seconds_text(system_clock::time_point{}), "0");
}

TEST(ReportId, JoinsPartsAndAdvancesOneCounterForEveryPrefix) {
  // One second before the epoch, so the seconds part of both IDs is 0.
  const auto at = system_clock::time_point{} - std::chrono::seconds(1);
  const std::string first = new_report_id("game", 4242u, at);
  const std::string second = new_report_id("auth-x", 7u, at);
  ASSERT_TRUE(first.starts_with("game-0-4242-"));
  ASSERT_TRUE(second.starts_with("auth-x-0-7-"));
  // The sequence number is the text after the last hyphen.
  const auto seq = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(seq(second), seq(first) + 1);

  // Without a process ID argument, the current process's ID is used.
  const std::string own = new_report_id("startup");
  EXPECT_NE(own.find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
}

TEST(ReportId, ThreadsNeverShareASequenceNumber) {
  std::vector<std::vector<std::string>> ids(8);
  std::vector<std::thread> threads;
  for (auto& bucket : ids) {
    threads.emplace_back([&bucket] {
      for (int i = 0; i < 1000; ++i) bucket.push_back(new_report_id("p", 1u));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> tails;
  for (const auto& bucket : ids)
    for (const auto& id : bucket) tails.insert(id.substr(id.rfind('-')));
  // Eight threads each make 1000 IDs, and every tail from the last hyphen must differ, which gives
  // 8000 distinct tails.
  EXPECT_EQ(tails.size(), 8000u);
}

}  // namespace
}  // namespace kelvara
