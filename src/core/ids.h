// Generated ids and the time text. Ids are "PREFIX-SECONDS-PID-SEQ", where SEQ
// comes from one process-wide atomic counter shared by every prefix and
// thread. The forms taking a time point (and pid) exist so tests can fix the
// clock; production code calls the plain forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

std::string unix_seconds_text();
std::string unix_seconds_text(std::chrono::system_clock::time_point now);

std::string new_report_id(std::string_view prefix, std::optional<std::uint32_t> pid = {});
std::string new_report_id(std::string_view prefix, std::optional<std::uint32_t> pid,
                          std::chrono::system_clock::time_point now);

}  // namespace kelvara
