// kelvara-invoke [--resources DIR] COMMAND [ARGS-JSON | -]
// kelvara-invoke check-url URL
// Runs one command of the launcher's table without a window: the answer as
// JSON on stdout and exit 0, or the failure text on stdout and exit 1;
// events on stderr as "EVENT-NAME PAYLOAD-JSON" lines; exit 2 for a bad
// command line, unreadable ARGS-JSON included. ARGS-JSON "-" is read from
// standard input: one command-line word is capped at 128 KiB, less than a
// skin may be. Panics are recorded as in the window; the window's run marker
// is left alone. A command that asks for a restart (a launcher self-update)
// gives no answer; the tool then runs the executable path it started from
// anew as "kelvara-invoke [--resources DIR] launcher_version", so the new
// program reports the version now in place.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "core/panic.h"
#include "core/url.h"
#include "platform/linux/linux_platform.h"
#include "shell/dispatch.h"
#include "shell/launcher.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvara-invoke [--resources DIR] COMMAND [ARGS-JSON | -]\n"
    "       kelvara-invoke check-url URL\n";

class StderrEvents final : public kelvara::platform::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%.*s %s\n", static_cast<int>(event.size()), event.data(),
                 payload_json.c_str());
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

// A restart request means the command gives no answer, as in the window;
// main starts the saved executable anew once everything has ended.
class ToolControl final : public kelvara::platform::AppControl {
 public:
  void request_restart() override { requested = true; }
  std::atomic<bool> requested{false};
};

int usage_error(const std::string& text) {
  std::fprintf(stderr, "kelvara-invoke: %s\n%s", text.c_str(), kUsage);
  return 2;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The whole of standard input, or nothing when it cannot be read.
std::optional<std::string> read_standard_input() {
  std::string text;
  char buffer[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
  if (std::ferror(stdin)) return std::nullopt;
  return text;
}

int check_url(const std::string& address) {
  const auto checked = kelvara::checked_url(address);
  if (!checked) {
    print_line(kelvara::launcher_error_text(checked.error()));
    return 1;
  }
  print_line("ok " + *checked);
  return 0;
}

// Runs the saved executable in place of this process; returns only on failure.
int restart(const std::expected<std::filesystem::path, std::string>& executable,
            const std::optional<std::filesystem::path>& resources) {
  if (!executable) {
    std::fprintf(stderr, "cannot restart: %s\n", executable.error().c_str());
    return 1;
  }
  std::vector<std::string> words{executable->string()};
  if (resources) words.insert(words.end(), {"--resources", resources->string()});
  words.emplace_back("launcher_version");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(argv[0], argv.data());
  std::fprintf(stderr, "cannot restart %s: %s\n", argv[0], std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kelvara::install_terminate_handler();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "check-url") {
    if (args.size() != 2) return usage_error("check-url takes one URL");
    return check_url(args[1]);
  }
  std::optional<std::filesystem::path> resources;
  std::size_t at = 0;
  if (at < args.size() && args[at] == "--resources") {
    if (at + 1 >= args.size()) return usage_error("--resources needs a folder");
    resources = args[at + 1];
    at += 2;
  }
  if (at >= args.size()) return usage_error("no command given");
  const std::string command = args[at++];
  nlohmann::json arguments = nlohmann::json::object();
  if (at < args.size()) {
    std::optional<std::string> text = args[at++];
    if (*text == "-") text = read_standard_input();
    if (!text) return usage_error("cannot read ARGS-JSON from standard input");
    // Every reading failure, a number out of range included, is a bad
    // command line, not a crash.
    try {
      arguments = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
      return usage_error("ARGS-JSON is not valid JSON: " + std::string(e.what()));
    }
  }
  if (at < args.size()) return usage_error("unexpected argument: " + args[at]);

  namespace linux_impl = kelvara::platform::linux_impl;
  const auto paths = linux_impl::make_paths("game.kelvara.launcher", resources);
  const auto credentials = linux_impl::make_secret_store("game.kelvara.launcher", "drasl-session");
  // The tool sets nothing for a web process: its children get its environment.
  const linux_impl::ChildEnvironment child_environment;
  const auto processes = linux_impl::make_process_launcher(child_environment);
  const auto folders = linux_impl::make_folder_opener(child_environment);
  // Saved before the command runs: a self-update renames a new file over it.
  const auto saved_executable = paths->executable_path();
  StderrEvents events;
  ToolControl control;
  kelvara::BackgroundThreads background;
  const kelvara::AppContext context = kelvara::build_app_context(kelvara::builtin_asset_set());
  kelvara::App app{*paths,   *credentials, events,     *processes,
                   *folders, control,      background, context.updater};

  // No run events: the run callback's work is the window's run marker.
  const kelvara::LauncherHooks hooks = kelvara::tool_hooks();
  if (hooks.setup) {
    const auto ready = hooks.setup(app);
    if (!ready) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   ready.error().c_str());
      return 101;
    }
  }

  int code = 0;
  {
    kelvara::Runtime runtime;
    std::promise<kelvara::CommandOutcome> answer;
    auto answered = answer.get_future();
    kelvara::Invocation invocation{
        .command = command,
        .args = std::move(arguments),
        .respond =
            [&answer](kelvara::CommandOutcome outcome) { answer.set_value(std::move(outcome)); },
    };
    if (!kelvara::dispatch_command(app, runtime, std::move(invocation))) {
      print_line(kelvara::command_not_found_text(command));
      code = 1;
    } else {
      const kelvara::CommandOutcome outcome = answered.get();
      if (control.requested) {
        std::fprintf(stderr, "restart requested\n");
      } else if (outcome) {
        print_line(*outcome);
      } else {
        print_line(outcome.error());
        code = 1;
      }
    }
  }
  // A started game keeps the tool alive until its exit watch has finished.
  background.join_all();
  if (control.requested) return restart(saved_executable, resources);
  return code;
}
