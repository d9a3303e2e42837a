// Whether a version's files are exactly those its manifest describes, and
// the move of a complete staging folder into the installed versions.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "builds/manifest.h"
#include "core/error.h"

namespace kelvara::builds {

// Which file a path leads to (links followed).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The artifacts of one install that were verified as they arrived, with the
// file each was verified in. Every writer in the staging folder reports the
// files it changes, so an artifact whose file was written to or replaced
// since its verification is verified again and an untouched one need not be
// read twice.
class VerifiedArtifacts {
 public:
  void record(const std::string& artifact_path, FileIdentity identity);
  // A file was written to or is about to be replaced: it proves nothing now.
  void invalidate(FileIdentity identity);
  // True when `file` is still the very file `artifact_path` was verified in.
  bool still_verified(const std::string& artifact_path, const std::filesystem::path& file) const;

 private:
  std::map<std::string, FileIdentity> verified_;
};

// Size first (a file of the wrong length is never read), then the digest.
std::expected<void, LauncherError> verify_artifact(const std::filesystem::path& folder,
                                                   const Artifact& artifact);

// The same check for a file whose digest was computed while it was written.
std::expected<void, LauncherError> verify_downloaded_artifact(const std::filesystem::path& folder,
                                                              const Artifact& artifact,
                                                              std::string_view streamed_sha256);

// Verifies every artifact (skipping those `verified` still vouches for),
// creates "versions", syncs the staging folder and renames it to
// versions/<version>. When a sync fails, `unsynced` (if given) is set to the
// file or folder it failed for.
std::expected<std::filesystem::path, LauncherError> install_staged_version(
    const std::filesystem::path& build_root, std::string_view version,
    const std::filesystem::path& staging_folder, const UpdateManifest& manifest,
    const VerifiedArtifacts* verified = nullptr, std::filesystem::path* unsynced = nullptr);

// A full check: launch profile present and every artifact read and matched.
bool is_version_installed(const std::filesystem::path& build_root, const UpdateManifest& manifest);

}  // namespace kelvara::builds
