// Private: where a stored report goes and who sends it. Reads the main
// build's active launch profile and the stored Drasl session straight from
// their files, with the strict reader, on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/reports.h"
#include "platform/credential_store.h"

namespace kelvara::report_sources {

// "versions/<current>" of the build root when "active.json" names a folder.
std::optional<std::filesystem::path> active_version_dir(const std::filesystem::path& build_root);

// The report address and installation id of "launch-profile.json" in the
// version folder, read as the whole strict launch-profile record.
std::expected<ReportDestination, std::string> read_report_destination(
    const std::filesystem::path& version_dir);

// The stored session's access token; none when nobody is signed in.
std::expected<std::optional<std::string>, std::string> stored_access_token(
    platform::CredentialStore& credentials);

}  // namespace kelvara::report_sources
