/*
 * Gives page commands typed access to their arguments and finds commands by name in the table.
 * Each accessor goes through lookup, which tells a raw-bytes call, a missing key and a present
 * value apart. The accessor then checks the JSON kind and builds any failure with invalid, whose
 * text names both the key and the command.
 */
#include "shell/commands.h"

#include <algorithm>
#include <limits>

namespace kelvara {
namespace {

// Describes a value's JSON kind for invalid-argument texts; signed and unsigned integers share the
// wording "an integer".
std::string_view kind_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a number with a fraction or exponent";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a value of no JSON kind";
  }
}

}  // namespace

// Only a view and a pointer are kept, so the command name and the JSON value must outlive this
// object.
CommandArgs::CommandArgs(std::string_view command, const nlohmann::json* value)
    : command_(command), value_(value) {}

// For key limit, command recent_errors and reason "the key is missing", the text is: invalid
// argument `limit` for command `recent_errors`: the key is missing.
std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

std::expected<const nlohmann::json*, std::string> CommandArgs::lookup(std::string_view key) const {
  if (!value_) return std::unexpected(invalid(key, "the call carried raw bytes, not named keys"));
  // A value that is not an object has no keys, so every key reads as missing rather than as an
  // error.
  if (value_->is_object()) {
    const auto it = value_->find(key);
    if (it != value_->end()) return &*it;
  }
  return nullptr;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(invalid(key, "the key is missing"));
  const nlohmann::json& value = **found;
  if (!value.is_string()) {
    return std::unexpected(
        invalid(key, "expected a string, found " + std::string(kind_name(value))));
  }
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(
    std::string_view key) const {
  const auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  // A missing key and an explicit null both give an empty optional.
  if (!*found || (*found)->is_null()) return std::optional<std::string>();
  const nlohmann::json& value = **found;
  if (!value.is_string()) {
    return std::unexpected(
        invalid(key, "expected a string or null, found " + std::string(kind_name(value))));
  }
  return std::optional<std::string>(value.get<std::string>());
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
  const auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(invalid(key, "the key is missing"));
  const nlohmann::json& value = **found;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Tracing values: 7 passes this first test. 4294967296 and -1 fail both range tests and get the
  // out-of-range text. 3.5 is not an integer and gets the kind text "a number with a fraction or
  // exponent".
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= kMax) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  if (value.is_number_integer()) {
    return std::unexpected(invalid(key, "expected an unsigned 32-bit integer, found " +
                                            value.dump() + ", which is out of range"));
  }
  return std::unexpected(
      invalid(key, "expected an unsigned 32-bit integer, found " + std::string(kind_name(value))));
}

const Command* find_command(std::string_view name) {
  const auto table = command_table();
  // A linear search projecting each row's name, so the first row with an equal name is returned.
  const auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

std::string command_not_found_text(std::string_view name) {
  // For name foo the text is: command foo not found.
  return "command " + std::string(name) + " not found";
}

}  // namespace kelvara
