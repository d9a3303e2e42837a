// UTF-8 conversion and percent-encoding for the URL parser.

#include <string_view>

#include "core/url_parts.h"

namespace kelvara::url::detail {
namespace {

// Pushed once for each byte that cannot start a sequence, once for each broken sequence, and once
// for a sequence cut off by the end of the input.
constexpr char32_t kReplacement = 0xFFFD;

// Only ASCII code points are looked up, so the narrowing cast can never map a larger value onto a
// listed character.
bool in_ascii_list(char32_t c, std::string_view list) {
  return c < 0x80 && list.find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes like a browser does: each maximal invalid subsequence becomes one
// U+FFFD, so the same bytes always give the same URL.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // These bounds apply to the next continuation byte. They are narrowed only for the byte right
  // after E0, ED, F0 or F4. That rules out overlong three- and four-byte forms, the surrogates
  // U+D800 to U+DFFF, and values above U+10FFFF.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF each give
        // one U+FFFD.
        out.push_back(kReplacement);
      }
      continue;
    }
    // Example: E2 28 gives one U+FFFD for the unfinished E2, then 28 is read again and becomes
    // "(".
    if (byte < lower || byte > upper) {
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      --i;  // the byte may start the next sequence
      continue;
    }
    // Only the first continuation byte can have the narrowed range; later ones always use 80 to
    // BF.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) out.push_back(kReplacement);
  return out;
}

// Callers pass scalar values, and the size picks 1 to 4 bytes; for example, U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every set holds code points below 0x20, DEL and all non-ASCII, so the switch only decides
  // among printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return in_ascii_list(c, " \"<>`");
    case EncodeSet::kQuery:
      return in_ascii_list(c, " \"#<>");
    case EncodeSet::kSpecialQuery:
      return in_ascii_list(c, " \"#<>'");
    case EncodeSet::kPath:
      return in_ascii_list(c, " \"#<>?`{}");
    case EncodeSet::kUserinfo:
      return in_ascii_list(c, " \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// Outside the set, c is printable ASCII, so one byte is its whole UTF-8 form. Inside the set, each
// UTF-8 byte becomes "%XX" in upper-case hex; for example, U+00E9 gives "%C3%A9".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char byte : bytes) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
}

// A '%' not followed by two hex digits is copied as it stands, so "%4" and "%zz" stay unchanged
// while "%41" gives "A". The decoded bytes need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace kelvara::url::detail
