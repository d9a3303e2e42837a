// The release description that the update server publishes: the release's
// version (leading "v" characters removed, then a strict semantic version)
// and, per platform or once for all, the package address and its signature.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "selfupdate/semver.h"

namespace kelvara::selfupdate {

struct ReleasePackage {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleasePackage>> platforms;
  std::optional<std::string> url;        // used when `platforms` is absent; then
  std::optional<std::string> signature;  // both are present
};

// Reads the description; keys outside the record are skipped. `version` may
// also be given as `name` (not both). Without `platforms`, `url` and
// `signature` are required.
std::expected<Release, JsonError> read_release(std::string_view bytes);

// The package of the first platform key present in `platforms` (or the
// top-level package when there is none); fails with a text naming the keys
// tried and the `platforms` object.
std::expected<ReleasePackage, std::string> select_package(const Release& release,
                                                          const std::vector<std::string>& keys);

}  // namespace kelvara::selfupdate
