// Host parsing: bracketed IPv6, opaque hosts of non-special schemes, and
// domains, which turn into IPv4 addresses when they end in a number.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/url_parts.h"

namespace kelvara::url::detail {
namespace {

// Large enough to tell every overflow apart from a valid address part, small
// enough that arithmetic on it never wraps.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// Code points refused in any host, opaque or domain, including U+0000, tab, LF and CR.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse '%', every code point up to 0x1F, and DEL. The check runs after
// percent-decoding, so a host written "a%25b" decodes to "a%b" and is refused.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns -1 for digits at or above the radix too, so '8' fails in octal and 'a' fails in decimal.
int digit_value(char32_t c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') value = static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') value = static_cast<int>(c - 'A') + 10;
  return value < radix ? value : -1;
}

bool is_hex_digit(char32_t c) { return digit_value(c, 16) >= 0; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Always gives at least one part: "a..b" gives "a", "", "b", and a trailing dot gives an empty
// last part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One dotted part: decimal, "0x" hexadecimal or leading-zero octal. Values
// beyond kNumberCap are held at the cap.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves an empty text, which gives 0; a lone "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = digit_value(static_cast<unsigned char>(c), radix);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Holding the value at 2^40, above the 2^32 any address allows, stops the multiply from
    // overflowing on long digit runs, and the later range check still fails it.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// "a.b.1" is meant as an address, "a.1.b" is a name: only the last label
// counts (ignoring one trailing dot).
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  // The empty domain has a single empty label and is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when they do not parse: "x.08" is octal with a digit 8, so the
  // host is refused rather than kept as a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // More than four parts fail the whole host, because the caller only asks for IPv4 once the name
  // ends in a number.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last must fit one byte.
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the earlier parts left over.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  // Example: "192.168.1" gives three numbers, so the limit is 2^16 and the address is 192<<24 |
  // 168<<16 | 1, that is 192.168.0.1. A lone number may use all 32 bits.
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// Non-special schemes keep the host text except that controls, DEL and non-ASCII code points are
// percent-encoded; '%' passes through unchanged.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::kC0Control);
  }
  return out;
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  // compress is the slot where the pieces after "::" begin. Each "::" first skips one slot, so it
  // always stands for at least one zero piece.
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  // Reads past the end return kEnd, a value no code point has, so lookahead needs no bounds
  // checks.
  auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
  constexpr char32_t kEnd = 0xFFFFFFFF;

  // A leading colon is only valid as part of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEnd) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth digit is then neither ':', '.' nor the end, so the
    // address fails.
    while (length < 4 && is_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(digit_value(at(pointer), 16));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the hex digits just read so they are parsed again as the first decimal
      // number.
      pointer -= length;
      // The four numbers need two free pieces, slots 6 and 7 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEnd) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_digit(at(pointer))) return std::nullopt;
        while (is_digit(at(pointer))) {
          const int number = static_cast<int>(at(pointer) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number with a leading zero, such as "01", fails; a lone "0" is allowed.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing colon, as in "1:", fails.
      if (at(pointer) == kEnd) return std::nullopt;
    } else if (at(pointer) != kEnd) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after compress to the end, last one first, leaving zeros in their place.
    // Example: "1::2" stores 1 in slot 0 and 2 in slot 2 with compress 2. One swap moves the 2
    // into slot 7, giving 1:0:0:0:0:0:0:2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 means a single zero piece is never compressed.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // The piece before has already written its ':', so only position 0 needs two colons. Example:
    // [1,0,0,2,3,4,5,6] gives "1::2:3:4:5:6".
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xF;
      // Leading zero nibbles are dropped, but a zero piece still prints "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  // Brackets are checked before the opaque case, so an IPv6 literal parses the same way for every
  // scheme.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);

  // Percent-escapes in a domain are decoded before it is checked, so "%2F"
  // cannot smuggle a slash past the forbidden code points.
  const std::string decoded = percent_decode(encode_utf8(input));
  // Decoding and encoding again turns percent-decoded bytes that are not valid UTF-8 into U+FFFD
  // before IDNA sees them.
  const std::optional<std::string> ascii = domain_to_ascii(encode_utf8(decode_utf8(decoded)));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  // A domain ending in a number must parse as IPv4 or the host fails; "1.2.3.4.5" is refused
  // rather than kept as a name.
  if (ends_in_a_number(*ascii)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace kelvara::url::detail
