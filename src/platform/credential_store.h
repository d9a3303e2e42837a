// The system credential store holding one secret text (the Drasl session).
// Linux: the Secret Service through libsecret. There is no fallback that keeps
// the secret in the clear: without a store, the store's error text is the answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nullopt when no entry exists.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> write(std::string_view secret) = 0;
  // Deletes the entry; a missing entry counts as deleted.
  virtual std::expected<void, std::string> remove() = 0;
};

}  // namespace kelvara::platform
