// Makes a staging folder durable before it is renamed into place: every file
// and folder in it synced, and nothing else on the file system waited for.
#pragma once

#include <expected>
#include <filesystem>

#include "core/error.h"

namespace kelvara::builds {

// A failure and the file or folder it befell (`folder` itself when the walk
// failed).
struct TreeSyncFailure {
  std::filesystem::path path;
  IoError error;
};

// Syncs every regular file and every folder below `folder`, and `folder`
// itself, on several threads (a sync mostly waits on the disk, and an
// unpacked runtime holds thousands of files). Links are not followed. The
// first failure in walking order is returned, after every sync has ended.
std::expected<void, TreeSyncFailure> sync_tree(const std::filesystem::path& folder);

}  // namespace kelvara::builds
