// Standard base64 (alphabet "A-Z a-z 0-9 + /", "=" padding) on libsodium.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::accounts {

std::string encode_base64(std::string_view bytes);

// Strict: canonical padding, no white space, zero leftover bits; none
// for any deviation.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kelvara::accounts
