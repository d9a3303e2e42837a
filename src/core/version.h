// The launcher's own version, set once by the build (the project version).
#pragma once

#include <string_view>

namespace kelvara {

inline constexpr std::string_view kLauncherVersion = KELVARA_LAUNCHER_VERSION;

}  // namespace kelvara
