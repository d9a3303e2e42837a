// SHA-256 (OpenSSL, hardware accelerated where the CPU allows) for artifact
// digests: a streaming hasher and the whole-file digest.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvara::builds {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the file through one 1 MiB buffer.
std::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& file);

}  // namespace kelvara::builds
