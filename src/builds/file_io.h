// Small file helpers of the build subsystem: the directory tests whose
// failures count as "no", early writeback and tree removal. The shared
// whole-file read, complete write and folder sync come from core/files.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/error.h"
#include "core/files.h"

namespace kelvara::builds {

// True when `path` is a directory / regular file, links followed; a path that
// cannot be inspected counts as false.
bool names_directory(const std::filesystem::path& path);
bool names_regular_file(const std::filesystem::path& path);

// Asks the kernel to start writing `length` bytes of `fd` from `offset` to
// the disk (0 = to the end of the file) without waiting for them. Files of an
// install are synced only before activation; started early, that writeback
// runs while the next bytes arrive or unpack, so the final syncs find little
// left to do. A failure changes nothing: the final sync reports any I/O error.
void start_writeback(int fd, std::uint64_t offset = 0, std::uint64_t length = 0);

// Removes `path` and everything below it; a missing path is no error.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace kelvara::builds
