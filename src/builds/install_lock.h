// One install per build root at a time: an in-process mutex per root plus an
// exclusive flock on "install.lock" in that root, so two jobs of this process
// or of two launchers never share a staging folder. The kernel drops the
// flock when a process dies, so a killed launcher never blocks the next one.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "builds/file_io.h"

namespace kelvara::builds {

class BuildRootLock {
 public:
  // Waits until no other install of this root runs. Creates the root and the
  // lock file when missing and syncs the root's parent folder; failure texts
  // are the I/O error's.
  static std::expected<BuildRootLock, std::string> acquire(const std::filesystem::path& build_root);

  BuildRootLock(BuildRootLock&&) noexcept = default;
  BuildRootLock& operator=(BuildRootLock&&) noexcept = default;
  ~BuildRootLock() = default;

 private:
  BuildRootLock(std::unique_lock<std::mutex> in_process, UniqueFd file)
      : in_process_(std::move(in_process)), file_(std::move(file)) {}

  // Released in reverse order: the file lock (by closing) before the mutex.
  std::unique_lock<std::mutex> in_process_;
  UniqueFd file_;
};

}  // namespace kelvara::builds
