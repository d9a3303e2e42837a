// The launcher's main routine: builds the application context on its own
// thread, builds the desktop shell from it, and runs the event loop with the
// set-up hook and the run-event callback. Also the one place that knows what
// the desktop web-view shell of a platform must provide.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app.h"
#include "platform/credential_store.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/dispatch.h"

namespace kelvara {

struct AppContext;  // context/app_context.h

// The set-up hook runs once on the loop thread, after the window exists and
// before the run callback sees Ready; an error stops the program. The run
// callback sees every loop event. Null means none.
struct LauncherHooks {
  std::expected<void, std::string> (*setup)(App&);
  void (*on_run_event)(App&, RunEvent);
};

// The hooks of the window (run marker, unclean-shutdown record, panic hook).
LauncherHooks program_hooks();
// The hooks of kelvara-invoke: the panic hook only, never the window's run
// marker, which a tool run beside the window must leave alone.
LauncherHooks tool_hooks();

// What the launcher needs of the desktop web-view shell: one window on the
// embedded page, its event loop, the page bridge, events to the page, and
// leaving the loop for a restart. Everything else of the launcher is the same
// on every platform.
class WebViewShell {
 public:
  struct Handlers {
    // On the loop thread once the loop runs: opens the window first, then
    // calls this (set-up hook, then the Ready event).
    std::function<void()> on_ready;
    // Every command the page sends; false means not in the table, and the
    // shell rejects the call with the not-found text.
    std::function<bool(Invocation)> on_invoke;
  };

  virtual ~WebViewShell() = default;
  virtual platform::EventSink& events() = 0;
  virtual platform::AppControl& control() = 0;
  // Runs the loop until the window closes, the process is told to end
  // (SIGTERM, SIGINT) or a restart is requested. Returns the exit code.
  virtual int run(Handlers handlers) = 0;
  virtual bool restart_requested() const = 0;
};

// The facilities of the machine the launcher's App is built from.
struct LauncherPlatform {
  const platform::Paths& paths;
  platform::CredentialStore& credentials;
  platform::ProcessLauncher& processes;
  platform::FolderOpener& folders;
  // Builds the shell from the context; the failure text is the cause.
  std::function<std::expected<std::unique_ptr<WebViewShell>, std::string>(const AppContext&)>
      build_shell;
  // Runs the program at the path in place of this process, for a restart;
  // returns only on failure, with the cause.
  std::function<std::string(const std::filesystem::path&)> replace_process;
};

// Never returns: the process ends with the loop (or starts anew on restart).
[[noreturn]] void run_launcher(LauncherPlatform& platform, LauncherHooks hooks);

}  // namespace kelvara
