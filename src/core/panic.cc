#include "core/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kelvara {
namespace {

// The one process-wide hook, as the design names it.
std::atomic<PanicHook> g_panic_hook{&default_panic_hook};

// The terminate handler that was in force before ours; it ends the process.
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  bool reported = false;
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const PanicError&) {
      reported = true;  // the hook ran where the panic was raised
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  if (!reported) report_escaped_exception(message);
  if (const std::terminate_handler previous = g_previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  return g_panic_hook.exchange(hook ? hook : &default_panic_hook);
}

void run_panic_hook(const PanicInfo& info) { g_panic_hook.load()(info); }

void report_escaped_exception(std::string_view message, std::source_location where) {
  const std::string location = format_location(where);
  run_panic_hook(PanicInfo{message, location});
}

void install_terminate_handler() {
  const std::terminate_handler previous = std::set_terminate(&on_terminate);
  // A second call must not make the handler call itself.
  if (previous != &on_terminate) g_previous_terminate = previous;
}

void default_panic_hook(const PanicInfo& info) {
  std::fprintf(stderr, "panicked at %.*s:\n%.*s\n", static_cast<int>(info.location.size()),
               info.location.data(), static_cast<int>(info.message.size()), info.message.data());
}

std::string format_location(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

void panic(std::string message, std::source_location where) {
  const std::string location = format_location(where);
  run_panic_hook(PanicInfo{message, location});
  throw PanicError{std::move(message)};
}

}  // namespace kelvara
