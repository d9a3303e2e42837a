/*
 * Starts the launcher: builds the application context on a thread with a large stack, has the
 * platform build the shell from it, and gathers the platform facilities, the shell's event sink
 * and control into one App. It then runs the shell's loop, sending page commands to a Runtime and
 * running the set-up hook once the loop is ready. Every failure along the way ends the process
 * through fatal_stop with exit code 101. A normal end leaves through _Exit with the loop's code,
 * or replaces the process when a restart was requested.
 */
#include "shell/launcher.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "core/panic.h"

namespace kelvara {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

// _Exit skips destructors and atexit handlers, so stderr is flushed by hand first; nothing runs
// after a fatal stop.
[[noreturn]] void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

// Written by the context thread and read only after pthread_join, so the join orders the accesses
// and no lock is needed.
struct ContextThreadState {
  std::optional<AppContext> context;
  bool panicked = false;
};

void* build_context_on_thread(void* data) {
  auto* state = static_cast<ContextThreadState*>(data);
  try {
    state->context = build_app_context(builtin_asset_set());
  } catch (...) {
    state->panicked = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack.
AppContext build_context() {
  ContextThreadState state;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &build_context_on_thread, &state);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // pthread_create returns the error number instead of setting errno, so that number is
    // formatted directly.
    fatal_stop("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) +
               " (os error " + std::to_string(error) + ")");
  }
  pthread_join(thread, nullptr);
  // An empty context without the panic flag is also a failure, so the move below never reads an
  // empty optional.
  if (state.panicked || !state.context) fatal_stop("the application context could not be built");
  return std::move(*state.context);
}

// The set-up hook's failure, or an exception escaping it (a panic), stops
// the program before any command runs.
void run_setup(const LauncherHooks& hooks, App& app) {
  if (!hooks.setup) return;
  std::string failure;
  try {
    const auto result = hooks.setup(app);
    if (result) return;
    failure = result.error();
  } catch (const PanicError& e) {
    failure = e.message;
  } catch (const std::exception& e) {
    failure = e.what();
    // Only exceptions other than PanicError are reported as escaped; a panic's message is used as
    // it is.
    report_escaped_exception(failure);
  } catch (...) {
    failure = "unknown exception";
    report_escaped_exception(failure);
  }
  fatal_stop("Failed to setup app: error encountered during setup hook: " + failure);
}

[[noreturn]] void restart(const LauncherPlatform& platform) {
  const auto executable = platform.paths.executable_path();
  if (!executable) fatal_stop("cannot restart: " + executable.error());
  // Every stdio stream is flushed before the process image is replaced, since buffered output
  // would otherwise be lost.
  std::fflush(nullptr);
  const std::string failure = platform.replace_process(*executable);
  fatal_stop("cannot restart " + executable->string() + ": " + failure);
}

}  // namespace

void run_launcher(LauncherPlatform& platform, LauncherHooks hooks) {
  const AppContext context = build_context();
  auto shell = platform.build_shell(context);
  if (!shell) fatal_stop("failed to build Minecraft Launcher: " + shell.error());

  BackgroundThreads background;
  App app{platform.paths,   platform.credentials, (*shell)->events(), platform.processes,
          platform.folders, (*shell)->control(),  background,         context.updater};
  Runtime runtime;

  WebViewShell::Handlers handlers;
  // The handlers capture app, runtime and hooks by reference; all of them live in this frame,
  // which never returns, so they outlive every callback.
  handlers.on_ready = [&] {
    run_setup(hooks, app);
    if (hooks.on_run_event) hooks.on_run_event(app, RunEvent::Ready);
  };
  handlers.on_invoke = [&](Invocation invocation) {
    return dispatch_command(app, runtime, std::move(invocation));
  };
  const int code = (*shell)->run(std::move(handlers));
  if (hooks.on_run_event) hooks.on_run_event(app, RunEvent::Exit);
  // The Exit event is sent before a restart as well, so the run callback sees it on both paths.
  if ((*shell)->restart_requested()) restart(platform);
  // Commands and tasks still running, and the game's exit watch, end with
  // the process, as they would when the window closes.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kelvara
