// The one table of the page's commands. Each row takes its arguments in the
// order listed, calls the body and writes its answer as JSON text.
#include <array>

#include "shell/commands.h"

namespace kelvara {
namespace {

using Json = nlohmann::ordered_json;

CommandOutcome launcher_version(App&, const CommandArgs&) { return Json("0.2.6").dump(); }

// Rows are added here by each subsystem, in the order of the page's list.
constexpr std::array kCommands = {
    Command{"launcher_version", CommandKind::Sync, launcher_version},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace kelvara
