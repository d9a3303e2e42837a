// The Linux implementations of the platform interfaces. Only the program's
// assembly (the launcher's main and kelvara-invoke) and tests include this.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/credential_store.h"
#include "platform/linux/child_environment.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelvara::platform::linux_impl {

// Data folder: $XDG_DATA_HOME if absolute, else $HOME/.local/share, joined with
// `identifier`. Resource folder: `resource_override` when given, else the
// folder of /proc/self/exe.
std::unique_ptr<Paths> make_paths(std::string identifier,
                                  std::optional<std::filesystem::path> resource_override = {});

// Secret Service entry with the attributes service and user. The calls block
// on D-Bus: make them from a worker thread, never the GTK main thread. A text
// over 1,280 UTF-16 units is refused before anything is written; without a
// Secret Service every call fails with libsecret's text.
std::unique_ptr<CredentialStore> make_secret_store(std::string service, std::string user);

// posix_spawn with stdin /dev/null and stdout+stderr into the truncated log.
// The log is opened (and emptied) first; a missing program or working folder
// then fails the spawn with the system's text, "... (os error N)". The
// environment must outlive the launcher.
std::unique_ptr<ProcessLauncher> make_process_launcher(const ChildEnvironment& environment);

// xdg-open, no shell, one argument; the child is reaped. The environment must
// outlive the opener.
std::unique_ptr<FolderOpener> make_folder_opener(const ChildEnvironment& environment);

// Runs `program` with no arguments in place of this process, in the
// environment children get. Returns only on failure, with the system's text.
std::string replace_process(const std::filesystem::path& program,
                            const ChildEnvironment& environment);

}  // namespace kelvara::platform::linux_impl
