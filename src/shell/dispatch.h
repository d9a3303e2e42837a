// Dispatch of one page command: find the row, take the arguments, run the
// body (sync commands on the command thread, tasks on the blocking pool) and
// answer exactly once through the invocation's responder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "shell/commands.h"
#include "shell/runtime.h"

namespace kelvara {

// Answers the caller once: the result as JSON text, or the failure text.
// Called from the thread that ran the command; the shell moves it on.
using Responder = std::function<void(CommandOutcome)>;

struct Invocation {
  std::string command;
  std::optional<nlohmann::json> args;  // nullopt: the call carried raw bytes
  Responder respond;
};

// False for a name not in the table: the invocation is dropped unanswered
// and the shell answers with command_not_found_text.
bool dispatch_command(App& app, Runtime& runtime, Invocation invocation);

// Runs one command's body on the calling thread. An exception escaping the
// body is a panic (handed to the hook) and fails with a text naming the
// command; used for sync commands.
CommandOutcome run_command_body(App& app, const Command& command, const CommandArgs& args);

}  // namespace kelvara
