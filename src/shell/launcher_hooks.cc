// The set-up hook and the run-event callback of the window and of
// kelvara-invoke.
#include "shell/launcher.h"

#include "diagnostics/lifecycle.h"

namespace kelvara {

LauncherHooks program_hooks() {
  return LauncherHooks{.setup = setup_launcher, .on_run_event = on_run_event};
}

// No run callback: its only work is removing the window's run marker.
LauncherHooks tool_hooks() { return LauncherHooks{.setup = setup_tool, .on_run_event = nullptr}; }

}  // namespace kelvara
