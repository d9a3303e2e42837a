// Small file helpers of the build subsystem: whole-file reads, durable
// writes and the directory tests whose failures count as "no".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace kelvara::builds {

// Owns one file descriptor; closes it on every path.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& file);

// True when `path` is a directory / regular file, links followed; a path that
// cannot be inspected counts as false.
bool names_directory(const std::filesystem::path& path);
bool names_regular_file(const std::filesystem::path& path);

// Makes a finished rename inside `folder` survive a power cut.
std::expected<void, IoError> sync_directory(const std::filesystem::path& folder);

// Flushes every file written below `folder` (one flush of its file system
// rather than one per file: an unpacked runtime holds thousands of files).
std::expected<void, IoError> sync_file_system_of(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`, repeating interrupted and partial writes.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// Removes `path` and everything below it; a missing path is no error.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace kelvara::builds
