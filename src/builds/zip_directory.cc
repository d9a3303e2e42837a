/*
 * Reads the raw names in a ZIP archive's central directory without trusting any single end record.
 * read_stored_entry_names reads up to the last 65,557 bytes of the file and scans them backwards
 * for end-record signatures. For each candidate, it finds the directory's offset, size and entry
 * count, going through the ZIP64 locator and record when a classic field is saturated, then tries
 * to parse exactly that many entries. The first candidate that parses gives the result; the result
 * is nullopt when none parses or the file can't be opened or is shorter than an end record.
 */
#include "builds/zip_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/files.h"

namespace kelvara::builds {
namespace {

constexpr std::string_view kEndSignature("PK\x05\x06", 4);
constexpr std::string_view kZip64EndSignature("PK\x06\x06", 4);
constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
constexpr std::string_view kEntrySignature("PK\x01\x02", 4);
// These four sizes are the fixed parts of each record, not counting names, extra fields or
// comments.
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kEntrySize = 46;
constexpr std::uint64_t kLongestComment = 0xFFFF;
constexpr std::uint16_t kUnicodePathField = 0x7075;

// Builds the value from the highest byte down: bytes 0x34 0x12 with width 2 give 0x1234. There is
// no bounds check, so the caller must make sure that `at + width` is within `bytes`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// `length` bytes from `offset`, or nothing when the file ends before them.
std::optional<std::string> read_exactly(int fd, std::uint64_t offset, std::uint64_t length) {
  auto bytes = kelvara::read_at(fd, offset, length);
  // A short read at the end of the file counts as failure.
  if (!bytes || bytes->size() != length) return std::nullopt;
  return std::move(*bytes);
}

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// Where the directory of the end record at `end_at` lies. Saturated classic
// fields mean the ZIP64 record, which the locator just before it points to,
// holds the real values; without a locator they are the real values (an
// archive of exactly 65,535 entries).
DirectoryPlace directory_place(int fd, std::string_view end, std::uint64_t end_at) {
  // The end record holds the total entry count at byte 10, the directory size at 12 and the
  // directory offset at 16.
  DirectoryPlace place{.offset = little_endian(end, 16, 4),
                       .size = little_endian(end, 12, 4),
                       .count = little_endian(end, 10, 2)};
  // One saturated field is enough to look for ZIP64 values.
  if (place.count != 0xFFFF && place.size != 0xFFFFFFFF && place.offset != 0xFFFFFFFF) {
    return place;
  }
  // A locator has to fit before the end record.
  if (end_at < kLocatorSize) return place;
  auto locator = read_exactly(fd, end_at - kLocatorSize, kLocatorSize);
  if (!locator || !locator->starts_with(kZip64LocatorSignature)) return place;
  // The ZIP64 record's position comes from locator bytes 8 to 15; it is checked only by its
  // signature and by a full-length read.
  auto record = read_exactly(fd, little_endian(*locator, 8, 8), kZip64EndSize);
  if (!record || !record->starts_with(kZip64EndSignature)) return place;
  // The ZIP64 record holds the total count at byte 32, the size at 40 and the offset at 48.
  return DirectoryPlace{.offset = little_endian(*record, 48, 8),
                        .size = little_endian(*record, 40, 8),
                        .count = little_endian(*record, 32, 8)};
}

bool has_unicode_path_field(std::string_view extra) {
  while (extra.size() >= 4) {
    auto id = little_endian(extra, 0, 2);
    auto length = little_endian(extra, 2, 2);
    if (id == kUnicodePathField) return true;
    // The walk stops at a field whose declared length runs past the data: with 6 bytes left and a
    // length of 5, 2 < 5 gives false.
    if (extra.size() - 4 < length) return false;
    extra.remove_prefix(4 + length);
  }
  return false;
}

// The names of a directory that holds exactly `place.count` whole records.
std::optional<std::vector<StoredEntryName>> names_in(int fd, const DirectoryPlace& place,
                                                     std::uint64_t file_size) {
  // The checks are ordered so that no subtraction can underflow. Each record takes at least 46
  // bytes, so the count is capped before reserve: a 100-byte directory allows at most 2 entries.
  if (place.offset > file_size || place.size > file_size - place.offset ||
      place.count > place.size / kEntrySize) {
    return std::nullopt;
  }
  auto directory = read_exactly(fd, place.offset, place.size);
  if (!directory) return std::nullopt;
  std::string_view rest(*directory);
  std::vector<StoredEntryName> names;
  names.reserve(place.count);
  while (names.size() < place.count) {
    if (rest.size() < kEntrySize || !rest.starts_with(kEntrySignature)) return std::nullopt;
    auto name_length = little_endian(rest, 28, 2);
    auto extra_length = little_endian(rest, 30, 2);
    auto comment_length = little_endian(rest, 32, 2);
    // Each length is at most 0xFFFF, so the sum can't overflow.
    auto record_size = kEntrySize + name_length + extra_length + comment_length;
    if (rest.size() < record_size) return std::nullopt;
    // Name bytes are kept as stored, along with whether a Unicode path field is present.
    names.push_back(StoredEntryName{.bytes = std::string(rest.substr(kEntrySize, name_length)),
                                    .unicode_path_field = has_unicode_path_field(
                                        rest.substr(kEntrySize + name_length, extra_length))});
    rest.remove_prefix(record_size);
  }
  // Bytes left after the counted records are not examined.
  return names;
}

}  // namespace

std::optional<std::vector<StoredEntryName>> read_stored_entry_names(
    const std::filesystem::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // A file shorter than an end record can't hold one.
  if (::fstat(fd.get(), &info) != 0 || info.st_size < static_cast<off_t>(kEndSize)) {
    return std::nullopt;
  }
  auto file_size = static_cast<std::uint64_t>(info.st_size);
  // The end record is followed only by its comment of at most 65,535 bytes.
  std::uint64_t tail_at = file_size - std::min(file_size, kEndSize + kLongestComment);
  auto tail = read_exactly(fd.get(), tail_at, file_size - tail_at);
  if (!tail) return std::nullopt;
  // The scan goes from the last position where a whole end record fits down to 0, so the candidate
  // nearest the end is tried first. A signature that doesn't lead to a directory that parses is
  // passed over.
  for (std::size_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    std::string_view end = std::string_view(*tail).substr(at, kEndSize);
    if (!end.starts_with(kEndSignature)) continue;
    // The candidate's position in the file is the tail's offset plus its position within the tail.
    auto place = directory_place(fd.get(), end, tail_at + at);
    if (auto names = names_in(fd.get(), place, file_size)) return names;
  }
  return std::nullopt;
}

}  // namespace kelvara::builds
