/*
 * Checks artifacts against their manifest entries by size and SHA-256 and moves a fully checked
 * staging folder into versions/. VerifiedArtifacts remembers the device and inode each artifact
 * was verified in, so install_staged_version can skip rehashing a file that is still the same one
 * and only re-stat its size. The install keeps a fixed order: verify, create versions and sync the
 * build root, sync the staging tree, refuse an existing target, rename, sync versions.
 */
#include "builds/integrity.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "builds/file_io.h"
#include "builds/sha256.h"
#include "builds/tree_sync.h"

namespace kelvara::builds {
namespace {

// stat follows links; a failed stat is an I/O error, while a wrong size is a mismatch naming the
// artifact's manifest path.
std::expected<void, LauncherError> check_size(const std::filesystem::path& file,
                                              const Artifact& artifact) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (static_cast<std::uint64_t>(info.st_size) != artifact.size) {
    return std::unexpected(IntegrityMismatch{artifact.path});
  }
  return {};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

void VerifiedArtifacts::record(const std::string& artifact_path, FileIdentity identity) {
  verified_[artifact_path] = identity;
}

// Erases every entry with this identity, since several artifact paths may have been recorded
// against the same file.
void VerifiedArtifacts::invalidate(FileIdentity identity) {
  std::erase_if(verified_, [&](const auto& entry) { return entry.second == identity; });
}

bool VerifiedArtifacts::still_verified(const std::string& artifact_path,
                                       const std::filesystem::path& file) const {
  auto found = verified_.find(artifact_path);
  if (found == verified_.end()) return false;
  // A file that can no longer be stat'ed, or that is now a different device or inode, no longer
  // counts as verified.
  auto identity = file_identity(file);
  return identity && *identity == found->second;
}

std::expected<void, LauncherError> verify_artifact(const std::filesystem::path& folder,
                                                   const Artifact& artifact) {
  auto file = folder / artifact.path;
  if (auto sized = check_size(file, artifact); !sized) return sized;
  auto digest = sha256_file_hex(file);
  if (!digest) return std::unexpected(digest.error());
  // An exact text comparison with the manifest's digest.
  if (*digest != artifact.sha256) return std::unexpected(IntegrityMismatch{artifact.path});
  return {};
}

std::expected<void, LauncherError> verify_downloaded_artifact(const std::filesystem::path& folder,
                                                              const Artifact& artifact,
                                                              std::string_view streamed_sha256) {
  if (auto sized = check_size(folder / artifact.path, artifact); !sized) return sized;
  // The bytes are not read again; the on-disk size is still checked, so a file whose length
  // changed since the download is caught.
  if (streamed_sha256 != artifact.sha256) return std::unexpected(IntegrityMismatch{artifact.path});
  return {};
}

std::expected<std::filesystem::path, LauncherError> install_staged_version(
    const std::filesystem::path& build_root, std::string_view version,
    const std::filesystem::path& staging_folder, const UpdateManifest& manifest,
    const VerifiedArtifacts* verified, std::filesystem::path* unsynced) {
  if (version != manifest.version || !names_directory(staging_folder)) {
    return std::unexpected(InvalidManifest{"staged version identity mismatch"});
  }
  for (const Artifact& artifact : manifest.artifacts) {
    auto file = staging_folder / artifact.path;
    if (verified && verified->still_verified(artifact.path, file)) {
      // Even a vouched-for file is re-stat'ed for its size, which costs no read.
      if (auto sized = check_size(file, artifact); !sized) return std::unexpected(sized.error());
      continue;
    }
    if (auto checked = verify_artifact(staging_folder, artifact); !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto versions = build_root / "versions";
  std::error_code error;
  std::filesystem::create_directories(versions, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  // "versions" must be on the disk before "active.json" names a version in
  // it. Synced also when it was there already: a launcher that made it may
  // have died before anything synced the build root.
  if (auto synced = sync_directory(build_root); !synced) return std::unexpected(synced.error());
  auto target = versions / version;
  // Everything downloaded, unpacked and copied into staging reaches the disk
  // before the version appears under "versions", so a power cut never leaves
  // a version folder with empty files. Only the staging folder's own files are
  // synced: a sync of the whole file system would also wait for other
  // programs' writes.
  if (auto synced = sync_tree(staging_folder); !synced) {
    if (unsynced) *unsynced = synced.error().path;
    return std::unexpected(synced.error().error);
  }
  struct stat info {};
  // lstat does not follow links, so even a dangling link at the target counts as installed;
  // without this check rename could replace an empty directory there.
  if (::lstat(target.c_str(), &info) == 0) {
    return std::unexpected(InvalidManifest{"version is already installed"});
  }
  if (::rename(staging_folder.c_str(), target.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  // Syncs versions so the renamed entry itself is on disk before a caller writes an active.json
  // naming it.
  if (auto synced = sync_directory(versions); !synced) return std::unexpected(synced.error());
  return target;
}

bool is_version_installed(const std::filesystem::path& build_root, const UpdateManifest& manifest) {
  auto folder = build_root / "versions" / manifest.version;
  // Any failure, an unreadable file included, reports not installed; each artifact is read in
  // full, so this costs a pass over the whole version.
  if (!names_regular_file(folder / "launch-profile.json")) return false;
  for (const Artifact& artifact : manifest.artifacts) {
    if (!verify_artifact(folder, artifact)) return false;
  }
  return true;
}

}  // namespace kelvara::builds
