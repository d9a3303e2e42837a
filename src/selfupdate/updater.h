// The self-update facility: finds the newest release at the configured
// endpoint, downloads its package and verifies the package's minisign
// signature. Every request goes through the launcher's HTTP client, so the
// endpoint and the package address both pass the safe-URL rule.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "selfupdate/release.h"
#include "selfupdate/semver.h"

namespace kelvara::selfupdate {

// The running launcher's own version (kLauncherVersion).
const SemVer& current_launcher_version();

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  SemVer current_version;
  std::vector<std::string> platform_keys;  // tried in order, e.g. "linux-x86_64"
  std::filesystem::path executable;        // the file an install replaces
};

struct Update {
  SemVer version;
  ReleasePackage package;
};

// Fails with "Updater does not have any endpoints set." without an endpoint,
// or the I/O text when the running executable cannot be found.
std::expected<Updater, std::string> build_updater(const App& app);

// nullopt when the endpoint answers 204 or offers no greater version. Fails
// with "Could not fetch a valid release JSON from the remote" when no
// endpoint answered 2xx, or with the last request's or reader's text.
std::expected<std::optional<Update>, std::string> check_for_update(const Updater& updater);

// The whole package in memory, verified against the configured key; nothing
// is written. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`".
std::expected<std::string, std::string> download_verified_package(const Updater& updater,
                                                                  const Update& update);

}  // namespace kelvara::selfupdate
