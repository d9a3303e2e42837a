// The launcher's start-up and crash diagnostics: the set-up hook (run
// marker, unclean-shutdown record, panic hook), the run-event callback that
// removes the marker on an ordinary exit, and the panic hook that stores
// every panic before the earlier hook runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "core/panic.h"

namespace kelvara {

// data_root / "diagnostics" / "launcher-running.marker".
std::filesystem::path run_marker_path(const std::filesystem::path& data_root);

// Resolves the data root, then runs `prepare_diagnostics` and installs
// `record_panic` as the last step. An error stops the application.
std::expected<void, std::string> setup_launcher(App& app);

// kelvara-invoke's set-up: the same data root, "diagnostics" folder and panic
// recorder as `setup_launcher`, without the run marker. The marker tells the
// window's next start whether the window ended cleanly, so a tool run beside
// it must neither read, write nor remove it.
std::expected<void, std::string> setup_tool(App& app);

// Creates "diagnostics", records an unclean shutdown when an earlier run's
// marker is still there (silently lost on failure) and writes a new marker.
// Fails only for the folder or the marker.
std::expected<void, std::string> prepare_diagnostics(const std::filesystem::path& data_root);

// Removes the run marker on the exit event; every failure is ignored.
void on_run_event(App& app, RunEvent event);

// Deletes the run marker; every failure is ignored. Also used before a
// self-update restart, which never reaches the exit event.
void remove_run_marker(const std::filesystem::path& data_root);

// The panic hook: stores a critical "panic" record at the data root held
// since set-up, then calls the hook that was in force before.
void record_panic(const PanicInfo& info);

// Installs `record_panic` for `data_root`; returns the hook it replaced.
PanicHook install_panic_recorder(const std::filesystem::path& data_root);

}  // namespace kelvara
