// Text helpers of the manifest fetch: UTF-8 validity, trimming of Unicode
// white space, strict standard base64 and full Unicode lower-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::builds {

bool is_valid_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
// `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// Standard alphabet, "=" padding required, zero leftover bits, nothing else
// inside the text. Nullopt when the text is not exactly that.
std::optional<std::string> decode_standard_base64(std::string_view text);

// The full Unicode lower-case mapping (context-dependent final sigma included).
std::string unicode_lower(std::string_view text);

}  // namespace kelvara::builds
