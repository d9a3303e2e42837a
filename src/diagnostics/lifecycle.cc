/*
 * Tracks unclean shutdowns and panics as error records. Launcher set-up turns a run marker left by
 * an earlier run into a critical record, writes a fresh marker and installs a panic hook. The Exit
 * run event removes the marker, so a run that ends without that event leaves it behind; tool
 * set-up installs the hook without touching the marker. The hook stores a critical record under
 * the data root kept in shared state and then calls the hook it replaced.
 */
#include "diagnostics/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/config.h"
#include "core/files.h"
#include "core/ids.h"
#include "diagnostics/crash_excerpt.h"
#include "diagnostics/error_record.h"
#include "diagnostics/error_store.h"
#include "platform/process.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPanicKind = "launcher_panic";

// The panic hook's fixed state: the data root and the hook it replaced. Set
// once by set-up; read by panicking threads, which copy it under the lock.
struct PanicRecorderState {
  std::mutex mutex;
  std::optional<fs::path> data_root;
  PanicHook previous = &default_panic_hook;
};

// A function-local static, so it is built on first use and the same instance is shared by
// installing and panicking threads.
PanicRecorderState& panic_state() {
  static PanicRecorderState state;
  return state;
}

std::string marker_text() {
  return "started_at=" + unix_seconds_text() + " launcher=" + std::string(kLauncherVersion) +
         " os=" + platform::platform_os_name() + " arch=" + platform::platform_arch_name();
}

// The old marker's text; empty when it cannot be read or is not UTF-8.
std::string read_marker(const fs::path& marker) {
  auto bytes = read_whole_file(marker);
  if (!bytes || to_valid_utf8(*bytes) != *bytes) return {};
  return std::move(*bytes);
}

std::expected<void, std::string> write_marker(const fs::path& marker) {
  // O_TRUNC replaces the previous run's marker, which prepare_diagnostics has already read by
  // then.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno).text());
  int failure = 0;
  if (auto written = write_all(fd, marker_text()); !written) failure = written.error().code;
  // A close failure is reported only when the write succeeded, and EINTR from close is not treated
  // as a failure.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure) return std::unexpected(IoError::from_errno(failure).text());
  return {};
}

std::string panic_text(const PanicInfo& info) {
  std::string text = "panicked at " + std::string(info.location);
  if (!info.message.empty()) text += ":\n" + std::string(info.message);
  return text;
}

std::expected<void, std::string> create_diagnostics_folder(const fs::path& data_root) {
  std::error_code ec;
  fs::create_directories(data_root / "diagnostics", ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()).text());
  return {};
}

}  // namespace

fs::path run_marker_path(const fs::path& data_root) {
  return data_root / "diagnostics" / "launcher-running.marker";
}

std::expected<void, std::string> prepare_diagnostics(const fs::path& data_root) {
  if (auto created = create_diagnostics_folder(data_root); !created) return created;

  std::error_code ec;
  const fs::path marker = run_marker_path(data_root);
  // A marker still present means the last launcher run did not reach the Exit event. Its text,
  // with the earlier start time and platform, becomes the log excerpt.
  if (fs::is_regular_file(marker, ec)) {
    ErrorRecord record =
        new_error_record("launcher", "critical", "unclean_shutdown", "startup", "launcher",
                         ErrorDetails{.summary = "Предыдущий запуск лаунчера завершился аварийно",
                                      .log_excerpt = read_marker(marker),
                                      .context_json = {},
                                      .exit_code = std::nullopt});
    // The record is lost if the store fails; start-up goes on regardless.
    (void)store_error_record(data_root, record);
  }
  // A marker write failure fails set-up, so setup_launcher then never installs the panic recorder.
  return write_marker(marker);
}

std::expected<void, std::string> setup_launcher(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  if (auto prepared = prepare_diagnostics(*data_root); !prepared) return prepared;
  install_panic_recorder(*data_root);
  return {};
}

std::expected<void, std::string> setup_tool(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  if (auto created = create_diagnostics_folder(*data_root); !created) return created;
  install_panic_recorder(*data_root);
  return {};
}

PanicHook install_panic_recorder(const fs::path& data_root) {
  PanicRecorderState& state = panic_state();
  std::lock_guard lock(state.mutex);
  state.data_root = data_root;
  // The data root is updated on every call under the lock, so a panic on another thread sees
  // either the old root or the new one.
  const PanicHook replaced = set_panic_hook(&record_panic);
  // A second set-up must not make the recorder call itself.
  if (replaced != &record_panic) state.previous = replaced;
  return replaced;
}

void record_panic(const PanicInfo& info) {
  PanicRecorderState& state = panic_state();
  std::optional<fs::path> data_root;
  PanicHook previous = &default_panic_hook;
  {
    // State is copied under the lock and released before the store is touched, so the lock is not
    // held during SQLite I/O.
    std::lock_guard lock(state.mutex);
    data_root = state.data_root;
    previous = state.previous;
  }
  // Nothing may escape a panic hook; a failure to record only loses the record.
  try {
    if (data_root) {
      const ErrorRecord record =
          new_error_record("launcher", "critical", kPanicKind, "panic", "launcher",
                           ErrorDetails{.summary = "Внутренняя ошибка лаунчера",
                                        .log_excerpt = panic_text(info),
                                        .context_json = {},
                                        .exit_code = std::nullopt});
      (void)store_error_record(*data_root, record);
    }
  } catch (...) {
  }
  // The previous hook runs whether or not the record was stored; before any install it is
  // default_panic_hook.
  previous(info);
}

void remove_run_marker(const fs::path& data_root) {
  std::error_code ec;
  // Errors, including a missing marker, are ignored.
  fs::remove(run_marker_path(data_root), ec);
}

void on_run_event(App& app, RunEvent event) {
  // Only the Exit event clears the marker. A data root that cannot be resolved leaves it in place,
  // and the next launcher start reports an unclean shutdown.
  if (event != RunEvent::Exit) return;
  if (auto data_root = resolve_data_root(app)) remove_run_marker(*data_root);
}

}  // namespace kelvara
