// Putting a verified package in place of the running launcher. The package
// is the launcher executable itself (ELF) or a ZIP archive holding it; the
// new file replaces the old one atomically in the same folder, so the folder
// holds either the old launcher or the new one, never a part of either.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara::selfupdate {

// The executable's bytes. A ZIP archive yields its entry named like
// `executable_name` when that is an ELF file, else its first ELF entry.
// Failures: "invalid updater binary format", the ZIP reader's text,
// "binary for the current target not found in the archive".
std::expected<std::string, std::string> package_executable(std::string_view package,
                                                           std::string_view executable_name);

// Writes `bytes` to a temporary file beside `target` (mode 0755, synced),
// renames it over `target` and syncs the folder. On failure `target` is
// untouched, the temporary file is gone and the I/O text is returned.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view bytes);

}  // namespace kelvara::selfupdate
