// kelvara-launcher: the window. Assembles the Linux facilities and hands the
// main thread to run_launcher. Command-line arguments are ignored.
#include <filesystem>
#include <memory>

#include "core/panic.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/window.h"
#include "shell/launcher.h"

int main() {
  kelvara::install_terminate_handler();
  namespace linux_impl = kelvara::platform::linux_impl;
  // What the window sets for its web process stays out of every program the
  // launcher starts.
  linux_impl::ChildEnvironment child_environment;
  const auto paths = linux_impl::make_paths("game.kelvara.launcher");
  const auto credentials = linux_impl::make_secret_store("game.kelvara.launcher", "drasl-session");
  const auto processes = linux_impl::make_process_launcher(child_environment);
  const auto folders = linux_impl::make_folder_opener(child_environment);
  kelvara::LauncherPlatform platform{
      .paths = *paths,
      .credentials = *credentials,
      .processes = *processes,
      .folders = *folders,
      .build_shell =
          [&](const kelvara::AppContext& context) {
            return linux_impl::make_gtk_shell(context, child_environment);
          },
      .replace_process =
          [&](const std::filesystem::path& program) {
            return linux_impl::replace_process(program, child_environment);
          },
  };
  kelvara::run_launcher(platform, kelvara::program_hooks());
}
