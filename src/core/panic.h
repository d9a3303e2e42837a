// Panics: faults of our own that end the work of the thread they happen on.
// There is one process-wide hook; it runs on the faulting thread before the
// fault goes on. The default hook writes the message and location to stderr.
// Every exception that escapes a command body, a task, a watch thread or
// set-up is caught at that boundary and handed to the hook as a panic; the
// terminate handler does the same for any other.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace kelvara {

struct PanicInfo {
  std::string_view message;
  std::string_view location;  // "file:line:column"; may be empty
};

using PanicHook = void (*)(const PanicInfo& info);

// Installs `hook` and returns the one it replaces (never null).
PanicHook set_panic_hook(PanicHook hook);

// Runs the hook in force. Called at the boundaries named above.
void run_panic_hook(const PanicInfo& info);

// An exception caught at one of those boundaries (`message` is its what(),
// or "unknown exception"): runs the hook with the boundary's own place as the
// location, since an exception carries none.
void report_escaped_exception(std::string_view message,
                              std::source_location where = std::source_location::current());

// Makes std::terminate a panic too: an exception no boundary caught (one that
// leaves a plain thread, a noexcept function or a destructor) runs the hook,
// then the terminate handler in place before ends the process as it always
// did. Each executable calls this first thing in main.
void install_terminate_handler();

// The default hook: "panicked at LOCATION:\nMESSAGE" on stderr.
void default_panic_hook(const PanicInfo& info);

// Our own fatal fault: runs the hook, then throws PanicError so the boundary
// of the work in progress ends it.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The exception `panic` throws; boundaries recognise it and do not run the
// hook a second time.
struct PanicError {
  std::string message;
};

std::string format_location(const std::source_location& where);

}  // namespace kelvara
