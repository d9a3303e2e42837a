/*
 * Thin wrappers that turn file system errors into a false answer or an IoError, plus a writeback
 * request whose result is dropped.
 */
#include "builds/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelvara::builds {
bool names_directory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

std::expected<void, IoError> remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  // With an error_code, remove_all reports failure there instead of throwing.
  std::filesystem::remove_all(path, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  return {};
}

}  // namespace kelvara::builds
