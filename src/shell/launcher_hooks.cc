// The set-up hook and the run-event callback of this program, shared by the
// window and kelvara-invoke.
#include "shell/launcher.h"

namespace kelvara {

LauncherHooks program_hooks() { return LauncherHooks{.setup = nullptr, .on_run_event = nullptr}; }

}  // namespace kelvara
