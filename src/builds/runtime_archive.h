// Unpacking of runtime archives (ZIP, stored and deflated entries only) into
// a staging folder, and the platform launch profile those archives deliver.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "builds/integrity.h"
#include "builds/writeback_queue.h"

namespace kelvara::builds {

// Told about every existing file an operation is about to overwrite or
// replace, so verified artifacts are not trusted blindly afterwards.
using FileWriteObserver = std::function<void(FileIdentity)>;

// The entry-name rule: no NUL; read as a Windows path (both separators), no
// drive or double-separator prefix, no root, and ".." never above the top.
bool is_enclosed_entry_name(std::string_view name);

// Entries in central-directory order; names decoded as UTF-8 when flagged,
// else as code page 437. Unix modes are reduced to 0755 or 0644; links become
// regular files holding the link text. Files are unpacked on several threads
// with the outcome of one entry after another: the failure reported is the
// earliest failing entry's, and every entry before it is written (entries
// after it may be too; the caller removes the staging folder on failure).
// Written files are not synced here; with `writeback`, each is queued for
// writeback once written.
std::expected<void, std::string> extract_runtime_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         const FileWriteObserver& observer = {},
                                                         WritebackQueue* writeback = nullptr);

// Copies this platform's launch profile (platform_launch_profile_name()) to
// "launch-profile.json"; "В архиве нет профиля для этой платформы" when absent.
std::expected<void, std::string> install_platform_launch_profile(
    const std::filesystem::path& staging_folder, const FileWriteObserver& observer = {});

}  // namespace kelvara::builds
