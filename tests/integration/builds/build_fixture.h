// What the build tests share: an App over temporary folders, a test signing
// key, manifests written and signed at test time, and a local file server.
#pragma once

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builds/sha256.h"
#include "core/app.h"
#include "tests/support/test_server.h"

namespace kelvara::builds::testing {

class FakePaths final : public platform::Paths {
 public:
  FakePaths(std::filesystem::path data, std::filesystem::path resources)
      : data_(std::move(data)), resources_(std::move(resources)) {}
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return data_;
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return resources_;
  }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return resources_ / "kelvara-launcher";
  }

 private:
  std::filesystem::path data_;
  std::filesystem::path resources_;
};

class RecordingEvents final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard guard(mutex_);
    events_.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class NoCredentials final : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override { return std::nullopt; }
  std::expected<void, std::string> write(std::string_view) override { return {}; }
  std::expected<void, std::string> remove() override { return {}; }
};

class NoProcesses final : public platform::ProcessLauncher {
 public:
  std::expected<pid_t, std::string> spawn(const platform::SpawnRequest&) override {
    return std::unexpected("not in tests");
  }
  std::expected<platform::ExitStatus, std::string> wait(pid_t) override {
    return std::unexpected("not in tests");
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

// A fresh temporary tree: data/ (the data root) and resources/.
class TestApp {
 public:
  TestApp();
  ~TestApp();
  App& app() { return app_; }
  const std::filesystem::path& data_root() const { return data_root_; }
  const std::filesystem::path& resources() const { return resources_; }
  std::filesystem::path thornvale_root() const { return data_root_ / "thornvale"; }
  RecordingEvents& events() { return events_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path data_root_;
  std::filesystem::path resources_;
  FakePaths paths_;
  RecordingEvents events_;
  NoCredentials credentials_;
  NoProcesses processes_;
  NoFolders folders_;
  NoControl control_;
  BackgroundThreads background_;
  App app_;
};

std::filesystem::path make_temp_dir(const std::string& label);
void write_file(const std::filesystem::path& file, std::string_view bytes);
std::string read_file(const std::filesystem::path& file);
std::string sha256_hex(std::string_view bytes);

// An Ed25519 key made for one test.
struct TestKey {
  TestKey();
  std::string public_b64() const;
  std::string sign_b64(std::string_view message) const;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

// Files served by the local server, and the manifest that lists them.
class BuildSite {
 public:
  BuildSite();
  std::string url(const std::string& name, const std::string& mode = "files") const;
  // Places `content` on the server and lists it as artifact `path`.
  void add_artifact(const std::string& path, const std::string& content,
                    const std::string& mode = "files");
  nlohmann::ordered_json& manifest() { return manifest_; }
  // Writes the manifest and its signature (made by `key`) to the server.
  void publish(const TestKey& key, const std::string& signature_suffix = "",
               const std::string& signature_prefix = "");
  // Writes the manifest bytes as given (already signed or not).
  void publish_raw(const std::string& manifest_bytes, const std::string& signature_text);
  std::string channel_json(const std::string& public_key_b64) const;
  std::vector<std::string> requests();
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<kelvara::testing::TestServer> server_;
  nlohmann::ordered_json manifest_;
  int artifact_count_ = 0;
};

// A manifest skeleton for the main build or the Thornvale build.
nlohmann::ordered_json manifest_skeleton(const std::string& version, bool thornvale);

// ZIP archives made with libzip. `unix_mode` 0 leaves the entry without one.
struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
  unsigned unix_mode = 0;
  int method = -1;         // a compression method other than stored/deflated
  bool encrypted = false;  // AES-256 with a password
};
std::string make_zip(const std::vector<ZipEntry>& entries);

// A launch profile as the runtime archives deliver it.
std::string launch_profile_text();

}  // namespace kelvara::builds::testing
