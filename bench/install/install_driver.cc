// Runs the main build's install job once, like `kelvara-invoke install_update`:
// the answer on stdout, each event on stderr as "NAME PAYLOAD".
//
//   kelvara-bench-install RESOURCE-DIR
#include <cstdio>
#include <iostream>

#include "builds/update_jobs.h"
#include "platform/linux/linux_platform.h"
#include "shell/app.h"

namespace {

using namespace kelvara;

// Writes each event as its name, one space and the payload on one line of standard error, which
// keeps events apart from the answer that main prints on standard output.
class StderrEvents final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::cerr << event << ' ' << payload << '\n';
  }
};

// Acts as an empty credential store: reading finds nothing, and writing or removing succeeds
// without keeping anything.
class NoCredentials final : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override { return std::nullopt; }
  std::expected<void, std::string> write(std::string_view) override { return {}; }
  std::expected<void, std::string> remove() override { return {}; }
};

// Each spawn and wait fails with the same text, so any step of the job that tries to start the
// game gets an error back.
class NoProcesses final : public platform::ProcessLauncher {
 public:
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("no game in the benchmark");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t) override {
    return std::unexpected("no game in the benchmark");
  }
};

class NoFolders final : public platform::FolderOpener {
 public:
  std::expected<void, std::string> open(const std::filesystem::path&) override { return {}; }
};

class NoControl final : public platform::AppControl {
 public:
  void request_restart() override {}
};

}  // namespace

// Exit codes: 2 for a wrong argument count, 1 when the install fails (its error text goes to
// standard output in place of the JSON), 0 after printing the result's JSON.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelvara-bench-install RESOURCE-DIR\n";
    return 2;
  }
  auto paths = platform::linux_impl::make_paths("game.kelvara.launcher", argv[1]);
  StderrEvents events;
  NoCredentials credentials;
  NoProcesses processes;
  NoFolders folders;
  NoControl control;
  BackgroundThreads background;
  App app{*paths, credentials, events, processes, folders, control, background, {}};
  auto result = builds::install_update_blocking(app);
  if (!result) {
    std::cout << result.error() << std::endl;
    return 1;
  }
  std::cout << builds::install_result_json(*result) << std::endl;
  return 0;
}
