/*
 * Converts between bytes and standard base64 through libsodium's original variant. Encoding sizes
 * its buffer with sodium_base64_encoded_len, and decoding accepts only whole four-character groups
 * that libsodium consumes to the very end.
 */
#include "accounts/base64.h"

#include <sodium.h>

namespace kelvara::accounts {

std::string encode_base64(std::string_view bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the terminating NUL
  return text;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // An empty text decodes to empty bytes without calling libsodium.
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters hold at most three bytes, so 8 characters reserve 6; padding makes the real
  // length smaller, and resize applies it.
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace kelvara::accounts
