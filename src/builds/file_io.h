// Small file helpers of the build subsystem: the directory tests whose
// failures count as "no", file-system flushes and tree removal. The shared
// whole-file read, complete write and folder sync come from core/files.h.
#pragma once

#include <expected>
#include <filesystem>

#include "core/error.h"
#include "core/files.h"

namespace kelvara::builds {

// True when `path` is a directory / regular file, links followed; a path that
// cannot be inspected counts as false.
bool names_directory(const std::filesystem::path& path);
bool names_regular_file(const std::filesystem::path& path);

// Flushes every file written below `folder` (one flush of its file system
// rather than one per file: an unpacked runtime holds thousands of files).
std::expected<void, IoError> sync_file_system_of(const std::filesystem::path& folder);

// Removes `path` and everything below it; a missing path is no error.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace kelvara::builds
