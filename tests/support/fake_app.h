// Fakes of the machine's facilities, for tests of command bodies: a FakeApp
// holds one of each and hands out the App handle. Paths are settable; the
// credential store, process launcher and folder opener refuse with a text
// that names the fake, so a body that reaches them unexpectedly fails clearly.
// Events and restart requests are recorded for the test to inspect. A test
// that needs a working credential store pairs the fakes with a
// MemoryCredentials.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/background.h"
#include "platform/credential_store.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelvara::testing {

// A folder left unset reads as the resolver's failure "unknown path".
class FakePaths : public platform::Paths {
 public:
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> executable;

  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return get(data_dir);
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return get(resources);
  }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return get(executable);
  }

 private:
  static std::expected<std::filesystem::path, std::string> get(
      const std::optional<std::filesystem::path>& folder) {
    if (!folder) return std::unexpected("unknown path");
    return *folder;
  }
};

class RefusingCredentialStore : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override {
    return std::unexpected("fake credential store: read is not available in this test");
  }
  std::expected<void, std::string> write(std::string_view) override {
    return std::unexpected("fake credential store: write is not available in this test");
  }
  std::expected<void, std::string> remove() override {
    return std::unexpected("fake credential store: remove is not available in this test");
  }
};

// Keeps the secret in memory, for tests of code that signs in or reads the
// session. Counts its calls, so a test can see what a cache spared, and can be
// told to fail every call the way an unreachable keyring does.
class MemoryCredentials : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override {
    ++reads;
    if (failure) return std::unexpected(*failure);
    return secret;
  }
  std::expected<void, std::string> write(std::string_view value) override {
    ++writes;
    if (failure) return std::unexpected(*failure);
    secret = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove() override {
    ++removes;
    if (failure) return std::unexpected(*failure);
    secret.reset();
    return {};
  }
  std::optional<std::string> secret;
  std::optional<std::string> failure;  // every call fails with it when set
  int reads = 0;
  int writes = 0;
  int removes = 0;
};

class RecordingEvents : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class RefusingProcessLauncher : public platform::ProcessLauncher {
 public:
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("fake process launcher: spawn is not available in this test");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t) override {
    return std::unexpected("fake process launcher: wait is not available in this test");
  }
};

class RefusingFolderOpener : public platform::FolderOpener {
 public:
  std::expected<void, std::string> open(const std::filesystem::path&) override {
    return std::unexpected("fake folder opener: open is not available in this test");
  }
};

class RecordingAppControl : public platform::AppControl {
 public:
  void request_restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  std::size_t restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t restarts_ = 0;
};

// Owns the fakes; app() is valid while the FakeApp lives. Replace a member's
// behaviour by subclassing the fake, or build an App from your own parts.
struct FakeApp {
  FakePaths paths;
  RefusingCredentialStore credentials;
  RecordingEvents events;
  RefusingProcessLauncher processes;
  RefusingFolderOpener folders;
  RecordingAppControl control;
  BackgroundThreads background;
  UpdaterSettings updater;

  App app() {
    return App{paths, credentials, events, processes, folders, control, background, updater};
  }
};

}  // namespace kelvara::testing
