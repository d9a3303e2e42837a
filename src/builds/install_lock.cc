#include "builds/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <system_error>

namespace kelvara::builds {
namespace {

// The mutex of each build root this process has installed into. Entries are
// never removed: there are two build roots.
std::mutex& root_mutex(const std::filesystem::path& build_root) {
  static std::mutex registry_guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code error;
  auto key = std::filesystem::weakly_canonical(build_root, error);
  if (error) key = build_root.lexically_normal();
  std::lock_guard guard(registry_guard);
  auto& slot = registry[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

std::expected<BuildRootLock, std::string> BuildRootLock::acquire(
    const std::filesystem::path& build_root) {
  std::unique_lock in_process(root_mutex(build_root));
  std::error_code error;
  std::filesystem::create_directories(build_root, error);
  if (error) return std::unexpected(io_error_text(IoError::from_errno(error.value())));
  // The root's own name reaches the disk before an install can name a version
  // in its "active.json". Synced whether or not this call made the root: an
  // earlier launcher may have made it and died before its folder was synced.
  auto parent =
      build_root.parent_path().empty() ? std::filesystem::path(".") : build_root.parent_path();
  if (auto synced = sync_directory(parent); !synced) {
    return std::unexpected(io_error_text(synced.error()));
  }
  auto lock_file = build_root / "install.lock";
  UniqueFd file(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(io_error_text(IoError::from_errno(errno)));
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_error_text(IoError::from_errno(errno)));
  }
  return BuildRootLock(std::move(in_process), std::move(file));
}

}  // namespace kelvara::builds
