// An App for tests: a fixed data root, an in-memory credential store and
// facilities that do nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.h"

namespace kelvara::testing {

// Every directory query is answered with the one root, so app data and resources share a folder
// and the executable path is a file name inside it.
class FixedPaths : public platform::Paths {
 public:
  explicit FixedPaths(std::filesystem::path root) : root_(std::move(root)) {}
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return root_;
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override { return root_; }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return root_ / "kelvara-launcher";
  }

 private:
  std::filesystem::path root_;
};

// The secret sits in a public field, so tests can set or clear the stored credential directly;
// read returns whatever it holds, nullopt after remove.
class MemoryCredentials : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override { return secret; }
  std::expected<void, std::string> write(std::string_view value) override {
    secret = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove() override {
    secret.reset();
    return {};
  }
  std::optional<std::string> secret;
};

struct NoEvents : platform::EventSink {
  void emit(std::string_view, std::string) override {}
};
// Any attempt to start or wait for a process fails with "not in tests" instead of running
// anything.
struct NoProcesses : platform::ProcessLauncher {
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("not in tests");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t) override {
    return std::unexpected("not in tests");
  }
};
struct NoFolders : platform::FolderOpener {
  std::expected<void, std::string> open(const std::filesystem::path&) override { return {}; }
};
struct NoControl : platform::AppControl {
  void request_restart() override {}
};

// The facilities are declared before app, so they are constructed first and app can take
// references to them; moving app above them would bind it to objects not yet constructed.
struct FakeApp {
  explicit FakeApp(std::filesystem::path root) : paths(std::move(root)) {}
  FixedPaths paths;
  MemoryCredentials credentials;
  NoEvents events;
  NoProcesses processes;
  NoFolders folders;
  NoControl control;
  BackgroundThreads background;
  App app{paths, credentials, events, processes, folders, control, background, {}};
};

}  // namespace kelvara::testing
