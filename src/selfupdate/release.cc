/*
 * Parses the release description that the server publishes and picks the package for this machine.
 * read_release reads one record whose field indices follow kReleaseFields. It validates the
 * version and the optional per-platform map, then requires the top-level url and signature when no
 * map was given. select_package relies on that rule to build the top-level package without further
 * checks.
 */
#include "selfupdate/release.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace kelvara::selfupdate {
namespace {

// The position of each name is the field index passed to read_release's callback: 0 version, 1
// name, 2 notes, 3 pub_date, 4 platforms, 5 url, 6 signature.
constexpr std::array kReleaseFields = {
    json::Field{"version", false},   json::Field{"name", false},      json::Field{"notes", false},
    json::Field{"pub_date", false},  json::Field{"platforms", false}, json::Field{"url", false},
    json::Field{"signature", false},
};
constexpr json::RecordShape kReleaseShape{
    .name = "RemoteRelease", .fields = kReleaseFields, .allow_array_form = false};

// In the per-platform callback, field 0 is url and field 1 is signature.
constexpr std::array kPackageFields = {json::Field{"url"}, json::Field{"signature"}};
constexpr json::RecordShape kPackageShape{
    .name = "ReleasePlatform", .fields = kPackageFields, .allow_array_form = false};

json::Result<SemVer> read_version(json::Reader& reader) {
  auto text = reader.string();
  if (!text) return std::unexpected(text.error());
  std::string_view version = *text;
  while (version.starts_with('v')) version.remove_prefix(1);
  auto parsed = parse_semver(version);
  if (!parsed) {
    return std::unexpected(reader.error(
        json::invalid_value_message(json::string_unexpected(*text), "a semantic version")));
  }
  return std::move(*parsed);
}

json::Result<std::map<std::string, ReleasePackage>> read_platforms(json::Reader& reader) {
  std::map<std::string, ReleasePackage> platforms;
  auto read = json::read_map(reader, [&](std::string key, json::Reader& r) -> json::Result<void> {
    ReleasePackage package;
    auto fields = json::read_record(r, kPackageShape, [&](std::size_t field, json::Reader& fr) {
      auto text = fr.string();
      if (!text) return json::Result<void>(std::unexpected(text.error()));
      (field == 0 ? package.url : package.signature) = std::move(*text);
      return json::Result<void>();
    });
    if (!fields) return std::unexpected(fields.error());
    // A platform key that is read again replaces the earlier package.
    platforms.insert_or_assign(std::move(key), std::move(package));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return platforms;
}

}  // namespace

std::expected<Release, JsonError> read_release(std::string_view bytes) {
  Release release;
  bool has_version = false;
  auto read = json::read_document(bytes, [&](json::Reader& reader) -> json::Result<void> {
    auto fields = json::read_record(
        reader, kReleaseShape, [&](std::size_t field, json::Reader& r) -> json::Result<void> {
          switch (field) {
            case 0:
            case 1: {
              // `name` is another spelling of `version`: one value only.
              if (has_version) return std::unexpected(r.error("duplicate field `version`"));
              auto version = read_version(r);
              if (!version) return std::unexpected(version.error());
              release.version = std::move(*version);
              // The flag is set only after a successful read, so a second `version`, or a `name`
              // after it, is rejected as a duplicate.
              has_version = true;
              return {};
            }
            case 4: {
              auto platforms = read_platforms(r);
              if (!platforms) return std::unexpected(platforms.error());
              release.platforms = std::move(*platforms);
              return {};
            }
            // Fields 2, 3, 5 and 6 land here. The null slots of `targets` belong to fields that
            // the cases above take, so they are never dereferenced.
            default: {
              auto text = r.optional_string();
              if (!text) return std::unexpected(text.error());
              std::optional<std::string>* targets[] = {nullptr,           nullptr, &release.notes,
                                                       &release.pub_date, nullptr, &release.url,
                                                       &release.signature};
              *targets[field] = std::move(*text);
              return {};
            }
          }
        });
    if (!fields) return std::unexpected(fields.error());
    // Checked after the whole record, because `version` may appear under either name at any
    // position.
    if (!has_version) return std::unexpected(reader.error("missing field `version`"));
    // When `platforms` is present, the top-level url and signature stay optional, and
    // select_package does not use them.
    if (!release.platforms) {
      if (!release.url) return std::unexpected(reader.error("missing field `url`"));
      if (!release.signature) return std::unexpected(reader.error("missing field `signature`"));
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return release;
}

std::expected<ReleasePackage, std::string> select_package(const Release& release,
                                                          const std::vector<std::string>& keys) {
  // read_release guarantees that url and signature both exist when `platforms` is absent.
  if (!release.platforms) return ReleasePackage{*release.url, *release.signature};
  // Keys are tried in the caller's order, so the first listed key that is present wins even if a
  // later one is also present. An empty key list always fails.
  for (const std::string& key : keys) {
    const auto found = release.platforms->find(key);
    if (found != release.platforms->end()) return found->second;
  }
  // The failure text shows the tried keys as a JSON array and the whole map as a JSON object.
  // Invalid UTF-8 is replaced rather than thrown on.
  nlohmann::json tried = keys;
  nlohmann::json platforms = nlohmann::json::object();
  for (const auto& [key, package] : *release.platforms) {
    platforms[key] = {{"signature", package.signature}, {"url", package.url}};
  }
  return std::unexpected("none of the platform keys " +
                         tried.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         " is in the release's `platforms` object: " +
                         platforms.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kelvara::selfupdate
