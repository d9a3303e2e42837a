// Private: where a stored report goes. Reads the main build's active version
// and its launch profile straight from their files, with the strict reader,
// on every call. (The builds and launch code depend on this library, so it
// cannot call theirs.)
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/reports.h"

namespace kelvara::report_sources {

// "versions/<current>" of the build root when "active.json" names a folder.
std::optional<std::filesystem::path> active_version_dir(const std::filesystem::path& build_root);

// The report address and installation id of "launch-profile.json" in the
// version folder, read as the whole strict launch-profile record.
std::expected<ReportDestination, std::string> read_report_destination(
    const std::filesystem::path& version_dir);

}  // namespace kelvara::report_sources
