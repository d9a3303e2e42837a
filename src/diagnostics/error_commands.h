// The page's error commands: record one of its own failures (stored, then
// delivered at once) and list the newest stored records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "diagnostics/error_record.h"

namespace kelvara {

// Keeps the first 40, 500 and 96,000 code points of phase, summary and
// details; severity "error" when none is given. Answers the new report id;
// the delivery's outcome does not change the answer.
std::expected<std::string, std::string> record_launcher_error(App& app, std::string_view phase,
                                                              std::string_view summary,
                                                              std::string_view details,
                                                              std::optional<std::string> severity);

// The newest min(limit, 2000) records, newest first.
std::expected<std::vector<ErrorRecord>, std::string> recent_errors(App& app, std::uint32_t limit);

// The first `count` code points of UTF-8 `text` (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace kelvara
