// The pieces the URL parser's files share: code-point text, percent-encoding
// and host parsing. Not for use outside the parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::url::detail {

// The parser works on code points; bytes that are not UTF-8 become U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// The percent-encode sets; every one holds the C0 controls and all
// non-ASCII code points.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c` as UTF-8, writing each byte as "%XX" when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
std::string percent_decode(std::string_view text);

// Parses a host and gives its serialization: a lower-cased ASCII domain,
// dotted-decimal IPv4, "[v6]", or (for non-special schemes) an opaque host.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

using Ipv6Address = std::array<std::uint16_t, 8>;
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
std::string serialize_ipv6(const Ipv6Address& address);

// UTS #46 ToASCII with the options URLs use; nullopt when the domain is
// refused.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace kelvara::url::detail
