// The only place that reads the build's KELVARA_LAUNCHER_VERSION: the project
// version in kelvara_core, the demo release's version in the release variant
// (see CMakeLists.txt). Constant-initialized, so it is set before any code runs.
#include "core/version.h"

namespace kelvara {

constinit const std::string_view kLauncherVersion = KELVARA_LAUNCHER_VERSION;

}  // namespace kelvara
