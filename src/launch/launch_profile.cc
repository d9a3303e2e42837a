/*
 * Reads a version's launch profile. The shared JSON reader walks a strict ten-field shape and
 * calls back with each field's index, and read_profile_field stores the value into the matching
 * LaunchProfile member. A content check then requires a main class that is not blank and a class
 * path that is not empty.
 */
#include "launch/launch_profile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/files.h"
#include "core/json_reader.h"

namespace kelvara::launch {
namespace {

// The position of each entry is the index read_profile_field switches on, so reordering this table
// without its cases stores values into the wrong members. The two entries marked false are the
// fields read with optional_string.
constexpr std::array<json::Field, 10> kProfileFields = {{
    {"java"},
    {"working_directory"},
    {"main_class"},
    {"classpath"},
    {"jvm_args"},
    {"game_args"},
    {"pack_version"},
    {"installation_id"},
    {"report_url", false},
    {"report_token_file", false},
}};
constexpr json::RecordShape kProfileShape{
    .name = "LaunchProfile", .fields = kProfileFields, .deny_unknown_fields = true};

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the text holds a character outside White_Space. Anything that is
// not a well-formed sequence counts as such a character.
bool has_visible_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone: 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
    // Leads from 0x80 to 0xC1 and above 0xF4 are refused just below.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4)) return true;
    if (i + length > text.size()) return true;
    // 0x7F >> length keeps the lead's payload bits. For lead 0xE2 the mask is 0x0F, which leaves
    // 0x2, and each continuation byte adds 6 bits, so E2 80 80 builds 0x2000, a White_Space
    // character.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return true;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_white_space(c)) return true;
    i += length;
  }
  return false;
}

// Passes a reader error through unchanged, which keeps each case below to one line.
template <class T>
json::Result<void> store(json::Result<T> value, T& field) {
  if (!value) return std::unexpected(value.error());
  field = std::move(*value);
  return {};
}

json::Result<void> read_profile_field(LaunchProfile& profile, std::size_t index,
                                      json::Reader& reader) {
  switch (index) {
    case 0:
      return store(reader.string(), profile.java);
    case 1:
      return store(reader.string(), profile.working_directory);
    case 2:
      return store(reader.string(), profile.main_class);
    case 3:
      return store(reader.string_list(), profile.classpath);
    case 4:
      return store(reader.string_list(), profile.jvm_args);
    case 5:
      return store(reader.string_list(), profile.game_args);
    case 6:
      return store(reader.string(), profile.pack_version);
    case 7:
      return store(reader.string(), profile.installation_id);
    case 8:
      return store(reader.optional_string(), profile.report_url);
    // The default case covers index 9, report_token_file.
    default:
      return store(reader.optional_string(), profile.report_token_file);
  }
}

}  // namespace

std::expected<LaunchProfile, JsonError> parse_launch_profile(std::string_view bytes) {
  LaunchProfile profile;
  auto read = json::read_document(bytes, [&](json::Reader& reader) {
    return json::read_record(reader, kProfileShape, [&](std::size_t index, json::Reader& field) {
      return read_profile_field(profile, index, field);
    });
  });
  if (!read) return std::unexpected(read.error());
  return profile;
}

std::expected<LaunchProfile, std::string> load_launch_profile(
    const std::filesystem::path& version_dir) {
  auto bytes = read_whole_file(version_dir / kLaunchProfileFileName);
  if (!bytes) return std::unexpected(std::string(kProfileNotFound) + bytes.error().text());
  auto profile = parse_launch_profile(*bytes);
  if (!profile) return std::unexpected(std::string(kProfileDamaged) + profile.error().text());
  // A main_class such as "  \t" is refused, while one holding a malformed byte passes, because
  // has_visible_character counts that byte as visible.
  if (!has_visible_character(profile->main_class) || profile->classpath.empty()) {
    return std::unexpected(std::string(kProfileIncomplete));
  }
  return std::move(*profile);
}

}  // namespace kelvara::launch
