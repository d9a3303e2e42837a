// The signed description of one version of a game build, its strict reader
// and the validation every manifest passes before it is trusted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvara::builds {

enum class ArtifactSide { Client, Both };

struct Artifact {
  std::string path;  // relative to the version folder, "/" separated
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits once validated
  ArtifactSide side = ArtifactSide::Client;
};

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string channel;
  std::string version;
  std::string minecraft;
  std::string neoforge;
  std::uint32_t java = 0;
  std::string published_at;
  std::vector<Artifact> artifacts;
};

struct BuildTarget {
  std::string minecraft;
  std::string neoforge;
  std::uint32_t java = 0;
};

BuildTarget main_build_target();       // "26.2", "26.2.0.32-beta", 25
BuildTarget thornvale_build_target();  // "1.20.1", "forge-47.4.20", 17

// Every key required, unknown keys refused, object or array form; only
// white space may follow the value.
std::expected<UpdateManifest, JsonError> parse_update_manifest(std::string_view bytes);

// Parses, then checks identity, version, artifact count and each artifact's
// path, size, digest and address, in that order.
std::expected<UpdateManifest, LauncherError> validate_manifest(std::string_view bytes,
                                                               const BuildTarget& target);
std::expected<UpdateManifest, LauncherError> validate_manifest_for_target(std::string_view bytes);

// The version pattern ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$.
bool is_valid_version_text(std::string_view version);

// The artifact path rules: relative, no drive, no backslash, no ".." piece,
// no NUL, and at least one piece that names something (not empty, not ".").
bool is_safe_artifact_path(std::string_view path);

}  // namespace kelvara::builds
