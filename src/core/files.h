// File helpers every subsystem shares: an owned descriptor, whole-file reads,
// complete writes and the folder sync that makes a rename durable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvara {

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

// The whole file as bytes. A folder of that name fails like any unreadable
// file ("Is a directory").
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& file);

// Up to `length` bytes of `fd` from `offset`, repeating interrupted and
// partial reads; fewer only where the file ends.
std::expected<std::string, IoError> read_at(int fd, std::uint64_t offset, std::uint64_t length);

// Writes all of `bytes` to `fd`, repeating interrupted and partial writes.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// Makes a finished rename inside `folder` survive a power cut.
std::expected<void, IoError> sync_directory(const std::filesystem::path& folder);

}  // namespace kelvara
