// Shows the launcher's data root (both game builds and "diagnostics") in the
// desktop's file manager, without waiting for it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"

namespace kelvara::launch {

inline constexpr std::string_view kOpenFolderFailed = "Не удалось открыть папку игры: ";

// Creates the data root when missing, then opens it. Answers the data root as
// text. Failures: the data root's text, the folder's creation error, or
// kOpenFolderFailed + the opener's error.
std::expected<std::string, std::string> open_game_folder(App& app);

}  // namespace kelvara::launch
