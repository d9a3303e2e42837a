/*
 * Implements the text helpers. is_valid_utf8 checks each sequence's lead byte, length,
 * continuation bytes and decoded value before stepping past it. trim_unicode_white_space walks
 * whole code points in from both ends with decode_at, which does no checking of its own and so
 * needs input that is already valid. decode_standard_base64 hands the whole text to libsodium's
 * strict decoder, and unicode_lower converts the text through an ICU string using the root locale.
 */
#include "builds/text.h"

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace kelvara::builds {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8; returns its length.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  // Indexes relative to `i` with no bounds check, so the caller must make sure the whole sequence
  // lies inside `text`.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  // Lead bytes below 0xE0 are taken as two-byte sequences: for example 0xC3 0xA9 gives (0x03 << 6)
  // | 0x29 = 0xE9.
  if (lead < 0xE0) {
    out = ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    return 2;
  }
  if (lead < 0xF0) {
    out = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return 3;
  }
  // Any lead byte from 0xF0 up is decoded as a four-byte sequence.
  out = ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
        (byte(3) & 0x3Fu);
  return 4;
}

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    // The whole sequence must fit before decode_at reads it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    char32_t code = 0;
    // The length decode_at returns is ignored; the lead-byte ranges above give the same length.
    decode_at(text, i, code);
    // This also refuses values past 0x10FFFF (F4 90 80 80 decodes to 0x110000) and surrogates (ED
    // A0 80 decodes to 0xD800).
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t length = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last code point, never going
    // below `begin`.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t c = 0;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  // A text made only of white space gives an empty view, because `end` stops at `begin`.
  return text.substr(begin, end - begin);
}

std::optional<std::string> decode_standard_base64(std::string_view text) {
  // Every 4 characters decode to at most 3 bytes, and 3 bytes are added for a partial group: 8
  // characters get 9 bytes of room.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No ignore set and no end pointer: the whole text must be base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Shrinks the buffer to the number of bytes actually decoded.
  out.resize(length);
  return out;
}

std::string unicode_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale applies only the language-independent mappings.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace kelvara::builds
