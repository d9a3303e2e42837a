/*
 * Syncs a folder tree in two phases. A walk on the calling thread collects the folder and every
 * regular file and folder under it, with links not followed. Worker threads then claim paths
 * through an atomic counter, fsync each one and store its failure in that path's own slot. Once
 * every worker has returned, the earliest failure in collection order is reported.
 */
#include "builds/tree_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "builds/worker_threads.h"
#include "core/files.h"

namespace kelvara::builds {
namespace {

std::optional<IoError> sync_one(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a path whose last part is a symlink fail to open rather than sync its target.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return IoError::from_errno(errno);
  if (::fsync(fd.get()) != 0) return IoError::from_errno(errno);
  return std::nullopt;
}

}  // namespace

std::expected<void, TreeSyncFailure> sync_tree(const std::filesystem::path& folder) {
  // The root is first, so it is synced too and its failure is reported ahead of all others.
  std::vector<std::filesystem::path> paths{folder};
  std::error_code error;
  auto walk_failure = [&] {
    return std::unexpected(TreeSyncFailure{folder, IoError::from_errno(error.value())});
  };
  std::filesystem::recursive_directory_iterator walk(folder, error);
  if (error) return walk_failure();
  for (auto end = std::filesystem::recursive_directory_iterator(); walk != end;
       walk.increment(error)) {
    if (error) return walk_failure();
    // symlink_status gives a link's own type, so links are neither synced nor classed by what they
    // point to.
    auto type = walk->symlink_status(error).type();
    if (error) return walk_failure();
    if (type == std::filesystem::file_type::regular ||
        type == std::filesystem::file_type::directory) {
      paths.push_back(walk->path());
    }
  }
  // Repeated here in case the loop ended with an error left set by the last increment.
  if (error) return walk_failure();

  // Each slot is written by exactly one worker and read only after run_workers returns, so no lock
  // is needed.
  std::vector<std::optional<IoError>> failures(paths.size());
  std::atomic<std::size_t> next{0};
  run_workers(worker_count(paths.size()), [&](std::size_t) {
    // fetch_add hands each index to exactly one worker.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) failures[i] = sync_one(paths[i]);
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (failures[i]) return std::unexpected(TreeSyncFailure{paths[i], std::move(*failures[i])});
  }
  return {};
}

}  // namespace kelvara::builds
