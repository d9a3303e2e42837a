// The command table: the one list of the page's commands. The window's bridge
// and kelvara-invoke both dispatch through it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace kelvara {

// The arguments of one call: a JSON value (normally an object) or raw bytes,
// which have no keys. Each accessor fails with the invalid-argument text that
// names the key and the command.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json* value);  // null: raw bytes
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;

 private:
  // The value under `key`: nullptr when missing; an error for a raw-bytes call.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json* value_;
};

// A command's answer: the result written as JSON text, or the failure text.
using CommandOutcome = std::expected<std::string, std::string>;

// Sync: runs on the one command thread, one call at a time, in the order
// called. Task: runs on a blocking-pool thread of its own and may take as
// long as it needs; an exception escaping it answers with the task's
// join-failure text.
enum class CommandKind { Sync, Task };

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandOutcome (*run)(App& app, const CommandArgs& args);
};

std::span<const Command> command_table();

// Matches the whole name, byte for byte; nullptr when not in the table.
const Command* find_command(std::string_view name);

// The text for a name not in the table.
std::string command_not_found_text(std::string_view name);

}  // namespace kelvara
