/*
 * Reads and replaces the build root's active.json record. The record names the current version
 * folder under versions/, the previous one, and whether the current one was confirmed.
 * activate_staged_version points the record at a staged folder, keeps the old current as previous
 * and sets confirmed to false. confirm_active_version later rewrites the same record with
 * confirmed set to true. Writes go through a temporary file, fsync, rename and a directory sync.
 * The readers return nullopt on any failure, so a missing or damaged file looks like no active
 * version.
 */
#include "builds/active_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "builds/file_io.h"
#include "core/json_reader.h"

namespace kelvara::builds {
namespace {

// current and confirmed are required; previous may be absent or null.
constexpr std::array kActiveVersionFields = {
    json::Field{"current", true},
    json::Field{"previous", false},
    json::Field{"confirmed", true},
};

// Unknown keys are skipped, and the array form [current, previous, confirmed] is accepted.
constexpr json::RecordShape kActiveVersionShape{
    .name = "ActiveVersion",
    .fields = kActiveVersionFields,
    .deny_unknown_fields = false,
    .allow_array_form = true,
};

std::filesystem::path active_file(const std::filesystem::path& build_root) {
  return build_root / "active.json";
}

}  // namespace

// The callback's index follows kActiveVersionFields, so the default branch is index 2, confirmed.
// reader.end() then refuses whatever the reader does not accept after the record.
std::expected<ActiveVersion, JsonError> parse_active_version(std::string_view bytes) {
  json::Reader reader(bytes);
  ActiveVersion record;
  auto read = json::read_record(reader, kActiveVersionShape,
                                [&](std::size_t index, json::Reader& r) -> json::Result<void> {
                                  switch (index) {
                                    case 0: {
                                      auto value = r.string();
                                      if (!value) return std::unexpected(value.error());
                                      record.current = std::move(*value);
                                      return {};
                                    }
                                    case 1: {
                                      auto value = r.optional_string();
                                      if (!value) return std::unexpected(value.error());
                                      record.previous = std::move(*value);
                                      return {};
                                    }
                                    default: {
                                      auto value = r.boolean();
                                      if (!value) return std::unexpected(value.error());
                                      record.confirmed = *value;
                                      return {};
                                    }
                                  }
                                });
  if (!read) return std::unexpected(read.error());
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return record;
}

std::optional<ActiveVersion> read_active_version(const std::filesystem::path& build_root) {
  auto bytes = read_whole_file(active_file(build_root));
  if (!bytes) return std::nullopt;
  auto record = parse_active_version(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The folder named by current must exist as a directory; current is used as a path component
// exactly as read.
std::optional<std::filesystem::path> active_version_dir(const std::filesystem::path& build_root) {
  auto record = read_active_version(build_root);
  if (!record) return std::nullopt;
  auto folder = build_root / "versions" / record->current;
  if (!names_directory(folder)) return std::nullopt;
  return folder;
}

nlohmann::ordered_json active_version_json(const ActiveVersion& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current"] = record.current;
  // An absent previous is written as null, so all three keys are always present.
  out["previous"] = record.previous ? nlohmann::ordered_json(*record.previous) : nullptr;
  out["confirmed"] = record.confirmed;
  return out;
}

std::string active_version_file_text(const ActiveVersion& record) {
  // dump(2) writes exactly the five lines: the three keys in record order,
  // two spaces of indent, ": " between key and value.
  return active_version_json(record).dump(2) + "\n";
}

// replace_extension turns "active.json" into "active.json.tmp". A crash before the rename leaves
// the old record untouched, and the POSIX rename replaces it in one step.
std::expected<void, LauncherError> write_active_version(const std::filesystem::path& file,
                                                        const ActiveVersion& record) {
  auto temporary = file;
  temporary.replace_extension("json.tmp");
  // O_TRUNC clears a temporary left by an interrupted earlier write.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8; that becomes a JsonError after the
    // temporary was created.
    text = active_version_json(record).dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JsonError{error.what()});
  }
  if (auto written = write_all(fd.get(), text); !written) return std::unexpected(written.error());
  if (auto written = write_all(fd.get(), "\n"); !written) return std::unexpected(written.error());
  // Synced before the rename, so the name never points at a file whose content is not yet on disk.
  if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno(errno));
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  // The new record must survive a power cut together with the version it names.
  auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (auto synced = sync_directory(folder); !synced) return std::unexpected(synced.error());
  return {};
}

// Example: {current "a", confirmed true} activated with "b" becomes {current "b", previous "a",
// confirmed false}. With no readable old record, previous is null; activating the current version
// again makes previous the same name.
std::expected<ActiveVersion, LauncherError> activate_staged_version(
    const std::filesystem::path& build_root, std::string_view version) {
  if (!names_directory(build_root / "versions" / version)) {
    return std::unexpected(InvalidManifest{"staged version is absent"});
  }
  ActiveVersion next{.current = std::string(version), .previous = std::nullopt, .confirmed = false};
  if (auto old = read_active_version(build_root)) next.previous = std::move(old->current);
  if (auto written = write_active_version(active_file(build_root), next); !written) {
    return std::unexpected(written.error());
  }
  return next;
}

// Unlike read_active_version, a missing or damaged file is reported as an error here rather than
// treated as absent. current and previous are kept as read.
std::expected<ActiveVersion, LauncherError> confirm_active_version(
    const std::filesystem::path& build_root) {
  auto bytes = read_whole_file(active_file(build_root));
  if (!bytes) return std::unexpected(bytes.error());
  auto record = parse_active_version(*bytes);
  if (!record) return std::unexpected(record.error());
  record->confirmed = true;
  if (auto written = write_active_version(active_file(build_root), *record); !written) {
    return std::unexpected(written.error());
  }
  return std::move(*record);
}

}  // namespace kelvara::builds
