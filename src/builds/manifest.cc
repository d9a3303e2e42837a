/*
 * Parses an update manifest with a strict record reader and validates it against a build target.
 * parse_update_manifest maps each field by its position in kManifestFields to read_manifest_field,
 * which reads the artifacts through read_artifact and read_side; validate_manifest then checks the
 * identity fields, the version text, and each artifact's path, uniqueness, size, digest and URL.
 * Any problem fails the whole manifest and nothing partial is returned.
 */
#include "builds/manifest.h"

#include <array>
#include <unordered_set>

#include "builds/text.h"
#include "core/json_reader.h"
#include "core/url.h"

namespace kelvara::builds {
namespace {

// The position of each name is the index read_manifest_field switches on; reordering this list
// reassigns fields.
constexpr std::array kManifestFields = {
    json::Field{"schema"},       json::Field{"channel"},   json::Field{"version"},
    json::Field{"minecraft"},    json::Field{"neoforge"},  json::Field{"java"},
    json::Field{"published_at"}, json::Field{"artifacts"},
};
constexpr json::RecordShape kManifestShape{
    .name = "UpdateManifest", .fields = kManifestFields, .deny_unknown_fields = true};

// Same rule for read_artifact: index 0 is path and index 4, the default case, is side.
constexpr std::array kArtifactFields = {
    json::Field{"path"},   json::Field{"url"},  json::Field{"size"},
    json::Field{"sha256"}, json::Field{"side"},
};
constexpr json::RecordShape kArtifactShape{
    .name = "Artifact", .fields = kArtifactFields, .deny_unknown_fields = true};

constexpr std::string_view kIdentityMismatch = "target/channel identity mismatch";

std::optional<ArtifactSide> side_named(std::string_view name) {
  if (name == "client") return ArtifactSide::Client;
  if (name == "both") return ArtifactSide::Both;
  return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `client` or `both`";
}

// A side is "client" or "both", or the object form {"client": null}.
json::Result<ArtifactSide> read_side(json::Reader& reader) {
  // The raw text of the value decides its form; errors are built with the outer reader, not the
  // inner one over the raw text.
  auto raw = reader.raw_value();
  if (!raw) return std::unexpected(raw.error());
  json::Reader inner(*raw);
  if (raw->starts_with('"')) {
    auto name = inner.string();
    if (!name) return std::unexpected(reader.error(name.error().message));
    if (auto side = side_named(*name)) return *side;
    return std::unexpected(reader.error(unknown_variant(*name)));
  }
  if (raw->starts_with('{')) {
    static constexpr std::array fields = {json::Field{"client", false}, json::Field{"both", false}};
    static constexpr json::RecordShape shape{.name = "ArtifactSide",
                                             .fields = fields,
                                             .deny_unknown_fields = true,
                                             .allow_array_form = false};
    std::size_t seen = 0;
    // Only a placeholder: the seen count below ensures a key actually set it.
    ArtifactSide side = ArtifactSide::Client;
    auto read = json::read_record(
        inner, shape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
          auto is_null = r.null();
          if (!is_null) return std::unexpected(is_null.error());
          if (!*is_null) return std::unexpected(r.error("invalid type: value, expected unit"));
          ++seen;
          side = index == 0 ? ArtifactSide::Client : ArtifactSide::Both;
          return {};
        });
    if (!read) return std::unexpected(reader.error(read.error().message));
    // Exactly one key is accepted: {"client":null} gives Client, while {} or
    // {"client":null,"both":null} fails here.
    if (seen != 1)
      return std::unexpected(reader.error("expected a single key for enum ArtifactSide"));
    return side;
  }
  // Names the wrong kind in the message, e.g. [1] gives "sequence", true gives "boolean `true`",
  // and 3 gives "number 3".
  std::string kind = raw->starts_with('[')                 ? "sequence"
                     : *raw == "null"                      ? "null"
                     : (*raw == "true" || *raw == "false") ? "boolean `" + std::string(*raw) + "`"
                                                           : "number " + std::string(*raw);
  return std::unexpected(reader.error("invalid type: " + kind + ", expected enum ArtifactSide"));
}

template <class T>
json::Result<void> assign(json::Result<T> value, T& target) {
  // The target is left unchanged when reading failed.
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

json::Result<void> read_artifact(json::Reader& reader, Artifact& artifact) {
  return json::read_record(reader, kArtifactShape,
                           [&](std::size_t index, json::Reader& r) -> json::Result<void> {
                             switch (index) {
                               case 0:
                                 return assign(r.string(), artifact.path);
                               case 1:
                                 return assign(r.string(), artifact.url);
                               case 2:
                                 return assign(r.u64(), artifact.size);
                               case 3:
                                 return assign(r.string(), artifact.sha256);
                               default:
                                 return assign(read_side(r), artifact.side);
                             }
                           });
}

json::Result<void> read_manifest_field(std::size_t index, json::Reader& r,
                                       UpdateManifest& manifest) {
  switch (index) {
    case 0:
      return assign(r.u32(), manifest.schema);
    case 1:
      return assign(r.string(), manifest.channel);
    case 2:
      return assign(r.string(), manifest.version);
    case 3:
      return assign(r.string(), manifest.minecraft);
    case 4:
      return assign(r.string(), manifest.neoforge);
    case 5:
      return assign(r.u32(), manifest.java);
    case 6:
      return assign(r.string(), manifest.published_at);
    default:
      // Cleared so the list holds only the elements of this value.
      manifest.artifacts.clear();
      return json::read_list(r, "a sequence", [&](json::Reader& element) -> json::Result<void> {
        Artifact artifact;
        if (auto read = read_artifact(element, artifact); !read) return read;
        manifest.artifacts.push_back(std::move(artifact));
        return {};
      });
  }
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_lower_hex_digest(std::string_view digest) {
  // Exactly 64 characters of 0-9 and a-f; upper-case hex fails.
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

LauncherError unsafe_artifact(const Artifact& artifact) {
  return InvalidManifest{"unsafe artifact " + artifact.path};
}

}  // namespace

BuildTarget main_build_target() { return {"26.2", "26.2.0.32-beta", 25}; }

BuildTarget thornvale_build_target() { return {"1.20.1", "forge-47.4.20", 17}; }

std::expected<UpdateManifest, JsonError> parse_update_manifest(std::string_view bytes) {
  json::Reader reader(bytes);
  UpdateManifest manifest;
  auto read = json::read_record(reader, kManifestShape, [&](std::size_t index, json::Reader& r) {
    return read_manifest_field(index, r, manifest);
  });
  if (!read) return std::unexpected(read.error());
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return manifest;
}

bool is_valid_version_text(std::string_view version) {
  // Between 1 and 64 characters, beginning with a letter or digit, then letters, digits, '.', '_'
  // or '-': "1.4.0-rc1" passes, while ".hidden", "-1" and ".." fail, so the text is never "." or
  // "..".
  if (version.empty() || version.size() > 64 || !is_ascii_alnum(version.front())) return false;
  for (char c : version) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_safe_artifact_path(std::string_view path) {
  if (path.starts_with('/')) return false;
  // A drive-letter prefix such as "C:" is refused, as is a leading slash.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return false;
  }
  if (path.find('\\') != std::string_view::npos) return false;
  // A NUL would cut the path short at the file system.
  if (path.find('\0') != std::string_view::npos) return false;
  bool names_something = false;
  std::size_t start = 0;
  // Runs while start <= size, so the empty piece after a trailing slash is visited too;
  // "mods/a.jar" gives "mods" and "a.jar", "a/../b" fails on "..", and "./" gives only "." and ""
  // and fails.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto piece = path.substr(start, end - start);
    if (piece == "..") return false;
    if (!piece.empty() && piece != ".") names_something = true;
    start = end + 1;
  }
  // A path of only empty and "." pieces names the version folder itself.
  return names_something;
}

std::expected<UpdateManifest, LauncherError> validate_manifest(std::string_view bytes,
                                                               const BuildTarget& target) {
  auto parsed = parse_update_manifest(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const UpdateManifest& manifest = *parsed;
  // Every identity failure yields the same message; the schema must be 1, the channel "stable",
  // and at least one artifact is required.
  if (manifest.schema != 1 || manifest.channel != "stable" ||
      manifest.minecraft != target.minecraft || manifest.neoforge != target.neoforge ||
      manifest.java != target.java || !is_valid_version_text(manifest.version) ||
      manifest.artifacts.empty()) {
    return std::unexpected(InvalidManifest{std::string(kIdentityMismatch)});
  }
  std::unordered_set<std::string> seen_paths;
  for (const Artifact& artifact : manifest.artifacts) {
    if (!is_safe_artifact_path(artifact.path)) return std::unexpected(unsafe_artifact(artifact));
    // Paths are compared after unicode_lower, so two paths it maps to the same text count as
    // duplicates and the second is refused.
    if (!seen_paths.insert(unicode_lower(artifact.path)).second) {
      return std::unexpected(unsafe_artifact(artifact));
    }
    // A zero size, or a digest that is not 64-character lower-case hex, is refused with the
    // artifact's path.
    if (artifact.size == 0 || !is_lower_hex_digest(artifact.sha256)) {
      return std::unexpected(unsafe_artifact(artifact));
    }
    // A rejected URL fails with the URL check's own error, not an unsafe-artifact one.
    if (auto safe = check_safe_url(artifact.url); !safe) return std::unexpected(safe.error());
  }
  return std::move(*parsed);
}

std::expected<UpdateManifest, LauncherError> validate_manifest_for_target(std::string_view bytes) {
  return validate_manifest(bytes, main_build_target());
}

}  // namespace kelvara::builds
