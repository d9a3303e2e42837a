/*
 * Report ids join a prefix, whole Unix seconds, a pid and the next value of one shared atomic
 * counter with dashes. Prefix "r" at 12 s with pid 34 on the first call gives "r-12-34-0".
 */
#include "core/ids.h"

#include <unistd.h>

#include <atomic>

namespace kelvara {
namespace {

// The one process-wide sequence; never stored, never reset, wraps after 2^64-1.
std::atomic<std::uint64_t> g_report_sequence{0};

}  // namespace

std::string unix_seconds_text(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A time before the epoch reads as "0", so the text never holds a minus sign.
  if (since_epoch.count() < 0) return "0";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::string unix_seconds_text() { return unix_seconds_text(std::chrono::system_clock::now()); }

std::string new_report_id(std::string_view prefix, std::optional<std::uint32_t> pid,
                          std::chrono::system_clock::time_point now) {
  std::string id(prefix);
  id += '-';
  id += unix_seconds_text(now);  // the clock is read before the counter advances
  id += '-';
  id += std::to_string(pid.value_or(static_cast<std::uint32_t>(::getpid())));
  id += '-';
  // fetch_add returns the value from before the increment, so concurrent calls each get a distinct
  // number.
  id += std::to_string(g_report_sequence.fetch_add(1, std::memory_order_seq_cst));
  return id;
}

std::string new_report_id(std::string_view prefix, std::optional<std::uint32_t> pid) {
  return new_report_id(prefix, pid, std::chrono::system_clock::now());
}

}  // namespace kelvara
