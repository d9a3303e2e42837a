// The set-up hook and the run-event callback of this program, shared by the
// window and kelvara-invoke.
#include "shell/launcher.h"

#include "diagnostics/lifecycle.h"

namespace kelvara {

LauncherHooks program_hooks() {
  return LauncherHooks{.setup = setup_launcher, .on_run_event = on_run_event};
}

}  // namespace kelvara
