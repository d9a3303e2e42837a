#include "shell/commands.h"

#include <algorithm>

namespace kelvara {

const Command* find_command(std::string_view name) {
  const auto table = command_table();
  const auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace kelvara
