#include "core/panic.h"

#include <atomic>
#include <cstdio>

namespace kelvara {
namespace {

// The one process-wide hook, as the design names it.
std::atomic<PanicHook> g_panic_hook{&default_panic_hook};

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  return g_panic_hook.exchange(hook ? hook : &default_panic_hook);
}

void run_panic_hook(const PanicInfo& info) { g_panic_hook.load()(info); }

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
