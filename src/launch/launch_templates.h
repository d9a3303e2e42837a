// The placeholders of a launch profile, filled in at every start: the folder
// of the version being started, and three values of the signed-in session.
// Pure text work: no files, no state, no failure.
//
//   "${version_root}"        anywhere inside java, working_directory and every
//                            element of classpath, jvm_args and game_args
//   "${auth_uuid}"           a game_args element that is exactly the placeholder
//   "${auth_access_token}"   likewise
//   "${auth_player_name}"    likewise
//
// Inserted text is never scanned again, so a session value or a folder name
// that itself looks like a placeholder stays as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"

namespace kelvara::launch {

inline constexpr std::string_view kVersionRootPlaceholder = "${version_root}";
inline constexpr std::string_view kAuthUuidPlaceholder = "${auth_uuid}";
inline constexpr std::string_view kAuthAccessTokenPlaceholder = "${auth_access_token}";
inline constexpr std::string_view kAuthPlayerNamePlaceholder = "${auth_player_name}";

std::string expand_version_root(std::string_view text, const std::filesystem::path& version_dir);

std::vector<std::string> expand_launch_args(const std::vector<std::string>& args,
                                            const std::filesystem::path& version_dir);

std::vector<std::string> expand_game_args(const std::vector<std::string>& args,
                                          const accounts::StoredSession& session,
                                          const std::filesystem::path& version_dir);

}  // namespace kelvara::launch
