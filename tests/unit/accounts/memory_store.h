// A credential store in memory that counts its calls and can be told to
// fail, for tests of the session cache and the commands above it.
#pragma once

#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace kelvara::accounts::testing {

class MemoryCredentialStore : public platform::CredentialStore {
 public:
  std::optional<std::string> secret;
  std::optional<std::string> failure;  // every call fails with it when set
  int reads = 0;
  int writes = 0;
  int removes = 0;

  std::expected<std::optional<std::string>, std::string> read() override {
    ++reads;
    if (failure) return std::unexpected(*failure);
    return secret;
  }
  std::expected<void, std::string> write(std::string_view text) override {
    ++writes;
    if (failure) return std::unexpected(*failure);
    secret = std::string(text);
    return {};
  }
  std::expected<void, std::string> remove() override {
    ++removes;
    if (failure) return std::unexpected(*failure);
    secret.reset();
    return {};
  }
};

}  // namespace kelvara::accounts::testing
