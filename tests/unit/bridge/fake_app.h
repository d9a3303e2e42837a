// A minimal App for dispatch tests: every facility fails or does nothing.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

namespace kelvara::testing {

// Every path lookup fails with "unknown path", so any command body that needs a directory stops
// there; the dispatch test expects exactly this text.
struct NoPaths : platform::Paths {
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return std::unexpected("unknown path");
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return std::unexpected("unknown path");
  }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return std::unexpected("unknown path");
  }
};

// Reading, writing and removing credentials all fail, so no test can touch a real store.
struct NoCredentials : platform::CredentialStore {
  std::expected<std::optional<std::string>, std::string> read() override {
    return std::unexpected("no store in tests");
  }
  std::expected<void, std::string> write(std::string_view) override {
    return std::unexpected("no store in tests");
  }
  std::expected<void, std::string> remove() override {
    return std::unexpected("no store in tests");
  }
};

// `emit` can be called from pool threads while the test reads `seen`, so the mutex guards the
// vector. Each entry is the event name, a space, then the payload.
struct RecordedEvents : platform::EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    seen.push_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

// `spawn` and `wait` always fail, so no child process is ever started.
struct NoProcesses : platform::ProcessLauncher {
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("no processes in tests");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t) override {
    return std::unexpected("no processes in tests");
  }
};

struct NoFolders : platform::FolderOpener {
  std::expected<void, std::string> open(const std::filesystem::path&) override {
    return std::unexpected("no folders in tests");
  }
};

// Restart requests are ignored.
struct NoControl : platform::AppControl {
  void request_restart() override {}
};

// The facilities are declared before `app`, so they are built first and already exist when App's
// constructor receives them. Moving `app` above them would hand it objects that are not yet
// constructed.
struct FakeApp {
  NoPaths paths;
  NoCredentials credentials;
  RecordedEvents events;
  NoProcesses processes;
  NoFolders folders;
  NoControl control;
  BackgroundThreads background;
  App app{paths, credentials, events, processes, folders, control, background, {}};
};

}  // namespace kelvara::testing
