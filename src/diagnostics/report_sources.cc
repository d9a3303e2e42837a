/*
 * Reads the main build's active version and the report destination in that version's launch
 * profile straight from disk, using the strict JSON reader. read_whole loads a file's bytes.
 * active_version_dir reads "active.json" through read_current_version and checks that the named
 * folder exists. read_report_destination parses the whole launch-profile record but keeps only the
 * installation id and the report address. Nothing is cached, so each call rereads the files, and
 * every failure comes back as nullopt or an error text.
 */
#include "diagnostics/report_sources.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/json_reader.h"

namespace kelvara::report_sources {
namespace {

namespace fs = std::filesystem;

// Gives nullopt when the file cannot be opened or a read error sets badbit partway through; an
// empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::expected<std::string, JsonError> read_current_version(std::string_view bytes) {
  static constexpr std::array<json::Field, 3> kFields = {{
      {"current", true},
      {"previous", false},
      {"confirmed", true},
  }};
  static constexpr json::RecordShape kShape{"ActiveVersion", kFields, false, true};
  json::Reader reader(bytes);
  std::string current;
  // The callback receives each field's position in kFields. Only index 0 ("current") is kept;
  // "previous" and "confirmed" are still read with their typed readers, so a wrongly typed value
  // fails the whole read.
  auto read = json::read_record(reader, kShape, [&](std::size_t index, json::Reader& r) {
    if (index == 0) {
      auto value = r.string();
      if (!value) return json::Result<void>(std::unexpected(value.error()));
      current = std::move(*value);
      return json::Result<void>();
    }
    if (index == 1) {
      auto value = r.optional_string();
      if (!value) return json::Result<void>(std::unexpected(value.error()));
      return json::Result<void>();
    }
    auto value = r.boolean();
    if (!value) return json::Result<void>(std::unexpected(value.error()));
    return json::Result<void>();
  });
  if (!read) return std::unexpected(read.error());
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return current;
}

}  // namespace

// For example, if active.json names "1.4.2", the result is build_root/versions/1.4.2, but only
// when that path is a directory.
std::optional<fs::path> active_version_dir(const fs::path& build_root) {
  auto bytes = read_whole(build_root / "active.json");
  if (!bytes) return std::nullopt;
  auto current = read_current_version(*bytes);
  if (!current) return std::nullopt;
  fs::path dir = build_root / "versions" / *current;
  std::error_code ec;
  // The error_code overload does not throw; a filesystem error counts as "not a directory" and
  // yields nullopt.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// Every field of the profile is read and type-checked even though only two are kept, so a
// malformed field anywhere makes the whole destination unavailable.
std::expected<ReportDestination, std::string> read_report_destination(const fs::path& version_dir) {
  auto bytes = read_whole(version_dir / "launch-profile.json");
  if (!bytes) return std::unexpected("launch profile cannot be read");
  static constexpr std::array<json::Field, 10> kFields = {{
      {"java", true},
      {"working_directory", true},
      {"main_class", true},
      {"classpath", true},
      {"jvm_args", true},
      {"game_args", true},
      {"pack_version", true},
      {"installation_id", true},
      {"report_url", false},
      {"report_token_file", false},
  }};
  static constexpr json::RecordShape kShape{"LaunchProfile", kFields, true, true};
  json::Reader reader(*bytes);
  ReportDestination destination;
  // By index: 3 to 5 (classpath, jvm_args, game_args) are string lists; 7 is the kept
  // installation_id; 8 and 9 are optional strings, and only 8, report_url, is kept; the default
  // case (java, working_directory, main_class, pack_version) reads plain strings and discards
  // them.
  auto read = json::read_record(reader, kShape, [&](std::size_t index, json::Reader& r) {
    switch (index) {
      case 3:
      case 4:
      case 5: {
        auto list = r.string_list();
        if (!list) return json::Result<void>(std::unexpected(list.error()));
        return json::Result<void>();
      }
      case 7: {
        auto value = r.string();
        if (!value) return json::Result<void>(std::unexpected(value.error()));
        destination.installation_id = std::move(*value);
        return json::Result<void>();
      }
      case 8:
      case 9: {
        auto value = r.optional_string();
        if (!value) return json::Result<void>(std::unexpected(value.error()));
        if (index == 8) destination.report_url = std::move(*value);
        return json::Result<void>();
      }
      default: {
        auto value = r.string();
        if (!value) return json::Result<void>(std::unexpected(value.error()));
        return json::Result<void>();
      }
    }
  });
  // Both the record error and the trailing end() check are turned into plain text for the caller.
  if (!read) return std::unexpected(read.error().text());
  if (auto end = reader.end(); !end) return std::unexpected(end.error().text());
  return destination;
}

}  // namespace kelvara::report_sources
