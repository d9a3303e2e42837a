// The launcher's own version. It is defined in version.cc alone, so a variant
// of the program that carries another version (the release package of the demo
// stack and the tests) costs one small compile and one link, not a second build.
#pragma once

#include <string_view>

namespace kelvara {

extern const std::string_view kLauncherVersion;

}  // namespace kelvara
