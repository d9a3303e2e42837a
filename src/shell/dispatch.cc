/*
 * Routes a page invocation to its command row and answers through the invocation's responder,
 * catching exceptions that escape sync bodies. Task rows hand the body and the response to the
 * runtime's pool as two callbacks; sync rows queue one closure on the command thread.
 */
#include "shell/dispatch.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/panic.h"

namespace kelvara {

CommandOutcome run_command_body(App& app, const Command& command, const CommandArgs& args) {
  // Built before the body runs so that each catch branch can append to it.
  const std::string prefix = "command " + std::string(command.name) + " panicked";
  try {
    return command.run(app, args);
  } catch (const PanicError& e) {
    return std::unexpected(prefix + " with message " + quoted_text(e.message));
  } catch (const std::exception& e) {
    const std::string message = e.what();
    report_escaped_exception(message);
    return std::unexpected(prefix + " with message " + quoted_text(message));
  } catch (...) {
    report_escaped_exception("unknown exception");
    return std::unexpected(prefix);
  }
}

bool dispatch_command(App& app, Runtime& runtime, Invocation invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  // The invocation moves whole into the work; the argument view is made
  // where the body runs, so nothing points into a moved-from object.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  // The work and completion callbacks share one Invocation through this pointer; app is captured
  // by reference, so it must outlive every queued command.
  if (command->kind == CommandKind::Task) {
    runtime.spawn_task(
        [&app, command, shared]() -> TaskOutcome {
          const CommandArgs args(command->name, shared->args ? &*shared->args : nullptr);
          // Task bodies call run directly rather than run_command_body, so any escaping exception
          // is left to the runtime.
          return command->run(app, args);
        },
        [shared](TaskOutcome outcome) { shared->respond(std::move(outcome)); });
    return true;
  }
  runtime.run_command([&app, command, shared] {
    const CommandArgs args(command->name, shared->args ? &*shared->args : nullptr);
    shared->respond(run_command_body(app, *command, args));
  });
  return true;
}

}  // namespace kelvara
