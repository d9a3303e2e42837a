/*
 * Runs the update check and install jobs of the main and Thornvale builds, which differ only in
 * the BuildSettings given to them. Both jobs resolve the build root, load its channel and fetch a
 * verified manifest; a check then compares the manifest's version with the active one. An install
 * takes the build root lock, clears the staging folder of that version, and then either
 * reactivates an intact installed version or assembles, moves and activates a new one. During one
 * install, a VerifiedArtifacts record and a WritebackQueue are shared with the download and unpack
 * steps.
 */
#include "builds/update_jobs.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "builds/download.h"
#include "builds/file_io.h"
#include "builds/install_lock.h"
#include "builds/integrity.h"
#include "builds/manifest_fetch.h"
#include "builds/runtime_archive.h"
#include "builds/update_channel.h"
#include "core/config.h"

namespace kelvara::builds {
namespace {

// What tells the two builds apart.
struct BuildSettings {
  // Selects the manifest target, the subfolder root, installation of a platform launch profile,
  // and confirmation after activation.
  bool thornvale = false;
  std::string_view channel_file;
  // Passed to each artifact download.
  std::string_view progress_channel;
  // Added in front only of assembly failures and of sync failures on an artifact file.
  std::string_view failure_prefix;
};

constexpr BuildSettings kMainBuild{
    .thornvale = false,
    .channel_file = kMainChannelFile,
    .progress_channel = "main",
    .failure_prefix = "Обновление не установлено: ",
};

constexpr BuildSettings kThornvaleBuild{
    .thornvale = true,
    .channel_file = kThornvaleChannelFile,
    .progress_channel = "thornvale",
    .failure_prefix = "Thornvale не установлена: ",
};

// The main build passes no target to the manifest fetch.
std::optional<BuildTarget> target_of(const BuildSettings& build) {
  if (build.thornvale) return thornvale_build_target();
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> build_root_of(const App& app,
                                                                const BuildSettings& build) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  // The main build's root is the data root itself.
  return build.thornvale ? thornvale_root(*data_root) : *data_root;
}

std::expected<UpdateCheck, std::string> check_job(App& app, const BuildSettings& build) {
  auto root = build_root_of(app, build);
  if (!root) return std::unexpected(root.error());
  // Read before the channel; with no active record, the check reports no current version.
  auto active = read_active_version(*root);
  auto channel = load_update_channel(app, *root, build.channel_file);
  if (!channel) return std::unexpected(channel.error());
  auto manifest = fetch_verified_manifest(std::move(*channel), target_of(build));
  if (!manifest) return std::unexpected(manifest.error());
  UpdateCheck check;
  if (active) check.current_version = active->current;
  check.latest_version = manifest->version;
  // Any difference counts, not only a newer version: current "1.4" against latest "1.3" still
  // reports an update.
  check.update_available = !check.current_version || *check.current_version != manifest->version;
  return check;
}

std::string io_text(const std::error_code& error) {
  return io_error_text(IoError::from_errno(error.value()));
}

std::expected<void, std::string> remove_existing(const std::filesystem::path& path) {
  if (auto removed = remove_tree(path); !removed)
    return std::unexpected(io_error_text(removed.error()));
  return {};
}

// Download, verify and unpack every artifact into `staging`, then check the
// launch profile. Any failure here is reported with the build's prefix.
std::expected<void, std::string> assemble_version(App& app, const BuildSettings& build,
                                                  const UpdateManifest& manifest,
                                                  const std::filesystem::path& staging,
                                                  VerifiedArtifacts& verified) {
  // Any file in staging that is about to be replaced loses its earlier verification record.
  FileWriteObserver observer = [&](FileIdentity identity) { verified.invalidate(identity); };
  // Every file is synced with the whole staging folder before it is moved
  // into place; meanwhile the disk writes back what is finished.
  WritebackQueue writeback;
  for (const Artifact& artifact : manifest.artifacts) {
    auto destination = staging / artifact.path;
    std::error_code error;
    // Artifact paths may be nested, so their parent folders are created first.
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return std::unexpected(io_text(error));
    // Downloads go to a temporary name, so the destination only ever holds a complete file.
    auto temporary = download_name(destination);
    auto downloaded =
        download_artifact(app, artifact.url, temporary, build.progress_channel, &writeback);
    if (!downloaded) return std::unexpected(downloaded.error());
    // If the destination already exists, for example because an earlier archive unpacked a file
    // there, its identity is invalidated before the rename replaces it.
    if (auto replaced = file_identity(destination)) observer(*replaced);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
      return std::unexpected(io_error_text(IoError::from_errno(errno)));
    }
    // Offset and length 0 ask for writeback of the whole file.
    writeback.start(destination);  // the last bytes, under the file's final name
    // The check uses the digest computed during the download.
    if (auto checked = verify_downloaded_artifact(staging, artifact, downloaded->sha256);
        !checked) {
      return std::unexpected(launcher_error_text(checked.error()));
    }
    // An artifact is recorded as verified only after its check has passed.
    if (auto identity = file_identity(destination)) verified.record(artifact.path, *identity);
    // Archives are unpacked into the staging root, and the archive file itself is kept.
    if (artifact.path.ends_with(".zip")) {
      if (auto extracted = extract_runtime_archive(destination, staging, observer, &writeback);
          !extracted) {
        return extracted;
      }
    }
  }
  // Thornvale installs its platform launch profile rather than requiring one from an archive.
  if (build.thornvale) return install_platform_launch_profile(staging, observer);
  if (!names_regular_file(staging / "launch-profile.json")) {
    return std::unexpected("runtime-архив не содержит launch-profile.json");
  }
  return {};
}

// True when `path` is the file an artifact was downloaded to.
bool is_artifact_file(const UpdateManifest& manifest, const std::filesystem::path& staging,
                      const std::filesystem::path& path) {
  // Both sides are normalised lexically, so spellings such as "a/./b" and "a/b" compare equal
  // without touching the disk.
  auto file = path.lexically_normal();
  return std::ranges::any_of(manifest.artifacts, [&](const Artifact& artifact) {
    return (staging / artifact.path).lexically_normal() == file;
  });
}

std::expected<InstallResult, std::string> install_job(App& app, const BuildSettings& build) {
  auto root = build_root_of(app, build);
  if (!root) return std::unexpected(root.error());
  auto channel = load_update_channel(app, *root, build.channel_file);
  if (!channel) return std::unexpected(channel.error());
  auto manifest = fetch_verified_manifest(std::move(*channel), target_of(build));
  if (!manifest) return std::unexpected(manifest.error());
  // Built before the lock; `activated` is true on every successful path.
  InstallResult result{
      .version = manifest->version, .artifacts = manifest->artifacts.size(), .activated = true};

  // Taken before anything under the build root is inspected or changed.
  auto lock = BuildRootLock::acquire(*root);
  if (!lock) return std::unexpected(lock.error());

  // Checked while the lock is held.
  bool installed = is_version_installed(*root, *manifest);
  auto staging = *root / "staging" / manifest->version;
  // A staging folder left over from an earlier attempt at this version is removed, even when the
  // version is already installed.
  if (auto removed = remove_existing(staging); !removed) return std::unexpected(removed.error());

  // An intact installed version is made active rather than fetched again
  // (and failing for ever because its folder exists).
  if (installed) {
    if (build.thornvale) {
      // For Thornvale, activate_version also confirms the version.
      if (auto activated = activate_version(*root, manifest->version); !activated) {
        return std::unexpected(activated.error());
      }
      return result;
    }
    auto active = read_active_version(*root);
    // For the main build, activation happens only when the version is not already current, and no
    // confirmation is made.
    if (!active || active->current != manifest->version) {
      if (auto activated = activate_staged_version(*root, manifest->version); !activated) {
        return std::unexpected(launcher_error_text(activated.error()));
      }
    }
    return result;
  }

  std::error_code error;
  std::filesystem::create_directories(staging, error);
  if (error) return std::unexpected(io_text(error));

  // Removes the staging folder, ignoring whether that succeeds, and adds the build's prefix to the
  // cause.
  auto artifact_failure = [&](std::string cause) {
    (void)remove_tree(staging);
    return std::unexpected(std::string(build.failure_prefix) + cause);
  };
  VerifiedArtifacts verified;
  if (auto assembled = assemble_version(app, build, *manifest, staging, verified); !assembled) {
    return artifact_failure(std::move(assembled.error()));
  }
  // Filled in by install_staged_version with the path whose sync failed, if there was one.
  std::filesystem::path unsynced;
  if (auto moved = install_staged_version(*root, manifest->version, staging, *manifest, &verified,
                                          &unsynced);
      !moved) {
    // A downloaded artifact is synced with the whole staging folder, but a
    // failed sync of it is a failure of its download, as if the download had
    // synced the file itself.
    if (!unsynced.empty() && is_artifact_file(*manifest, staging, unsynced)) {
      return artifact_failure(launcher_error_text(moved.error()));
    }
    // Other failures of the move leave the staging folder in place and are reported without the
    // prefix.
    return std::unexpected(launcher_error_text(moved.error()));
  }
  if (auto activated = activate_staged_version(*root, manifest->version); !activated) {
    return std::unexpected(launcher_error_text(activated.error()));
  }
  // Only Thornvale confirms its active version after activation.
  if (build.thornvale) {
    if (auto confirmed = confirm_active_version(*root); !confirmed) {
      return std::unexpected(launcher_error_text(confirmed.error()));
    }
  }
  return result;
}

}  // namespace

std::string update_check_json(const UpdateCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current_version"] =
      check.current_version ? nlohmann::ordered_json(*check.current_version) : nullptr;
  out["latest_version"] = check.latest_version;
  out["update_available"] = check.update_available;
  // Default dump: compact, with the library's default strict handling of invalid UTF-8.
  return out.dump();
}

std::string install_result_json(const InstallResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = result.version;
  out["artifacts"] = result.artifacts;
  out["activated"] = result.activated;
  return out.dump();
}

std::filesystem::path thornvale_root(const std::filesystem::path& data_root) {
  return data_root / "thornvale";
}

std::filesystem::path download_name(const std::filesystem::path& destination) {
  auto temporary = destination;
  // Replaces only the last extension, as the examples in the header show.
  temporary.replace_extension("download");
  return temporary;
}

std::expected<UpdateCheck, std::string> check_update_blocking(App& app) {
  return check_job(app, kMainBuild);
}

std::expected<InstallResult, std::string> install_update_blocking(App& app) {
  return install_job(app, kMainBuild);
}

std::expected<UpdateCheck, std::string> check_thornvale_update_blocking(App& app) {
  return check_job(app, kThornvaleBuild);
}

std::expected<InstallResult, std::string> install_thornvale_update_blocking(App& app) {
  return install_job(app, kThornvaleBuild);
}

std::expected<ActiveVersion, std::string> activate_version(const std::filesystem::path& build_root,
                                                           std::string_view version) {
  auto active = read_active_version(build_root);
  // Activation happens only when needed, but confirmation happens every time.
  if (!active || active->current != version) {
    if (auto activated = activate_staged_version(build_root, version); !activated) {
      return std::unexpected(launcher_error_text(activated.error()));
    }
  }
  auto confirmed = confirm_active_version(build_root);
  if (!confirmed) return std::unexpected(launcher_error_text(confirmed.error()));
  return std::move(*confirmed);
}

}  // namespace kelvara::builds
