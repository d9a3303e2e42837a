// Helpers shared by the self-update tests: running a program with a time-out,
// the real minisign tool with a key pair made for the test, and files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::testing {

struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or the time-out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` (stdin /dev/null) with `env` added to this process's
// environment; kills it after `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);  // empty on failure

// A minisign key pair without a password, made by `minisign -G -W` in `folder`.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder);
  // The base64 text of the public-key file, as the launcher is configured.
  std::string pubkey_setting() const;
  // Signs `file` (prehashed, or the legacy form) and returns the base64 text
  // of the signature file, as a release description carries it.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000") const;

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvara::testing
