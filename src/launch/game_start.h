// Starting a game build: the main build joins the game server at once, the
// Thornvale build starts without joining. Both need a signed-in session,
// which is checked before anything is touched on disk. The game's output
// goes to one log in "diagnostics" (emptied at every start), its exit is
// watched in the background, and a start that fails is stored as an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "launch/launch_profile.h"

namespace kelvara::launch {

inline constexpr std::string_view kNoActiveMainVersion = "Активная версия сборки не установлена";
inline constexpr std::string_view kNoActiveThornvaleVersion = "Сначала скачайте Thornvale 11.0";
inline constexpr std::string_view kStartFailed = "Не удалось запустить Minecraft: ";

inline constexpr std::string_view kMainLogName = "game-latest.log";
inline constexpr std::string_view kThornvaleLogName = "thornvale-latest.log";

// The active version of the main build, with the direct-join argument last.
// Answers the game's process id.
std::expected<std::uint32_t, std::string> launch_game(App& app);

// The active version of the Thornvale build, without the direct-join argument
// and without reading the service configuration.
std::expected<std::uint32_t, std::string> launch_thornvale(App& app);

// The shared start: session, placeholders, "diagnostics" and the log, the
// server argument when `quick_play`, the process, its exit watch.
std::expected<std::uint32_t, std::string> launch_minecraft(App& app,
                                                           const std::filesystem::path& data_root,
                                                           const std::filesystem::path& version_dir,
                                                           LaunchProfile profile, bool quick_play);

// Stores a queued "process_spawn" record (any store failure is dropped) and
// answers kStartFailed + `start_error`.
std::string report_spawn_failure(const std::filesystem::path& data_root,
                                 std::string_view pack_version, std::string_view java,
                                 std::string_view start_error);

}  // namespace kelvara::launch
