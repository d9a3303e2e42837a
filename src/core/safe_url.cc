// The rule every address the launcher contacts must pass: https anywhere,
// plain http only inside the local network, never credentials or fragments.

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "core/url.h"
#include "core/url_parts.h"

namespace kelvara {
namespace {

// Exactly the dotted-decimal form the parser writes; anything else is not an
// IPv4 address here.
std::optional<std::array<unsigned, 4>> parse_dotted_quad(std::string_view host) {
  // Each of the four parts ends at the next '.' (the last at the end of the host) and must be one
  // to three bytes. For "1.2.3.4.5" the fourth part is "4.5", which from_chars stops reading at
  // the '.', so the host is refused.
  std::array<unsigned, 4> octets{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? host.find('.', start) : host.size();
    if (end == std::string_view::npos || end == start || end - start > 3) return std::nullopt;
    const std::string_view part = host.substr(start, end - start);
    // A leading zero is refused, so "010" fails, while a lone "0" passes.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned value = 0;
    const auto [rest, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars must consume the whole part, so signs and other bytes fail. The value must also
    // fit an octet, so "256" fails.
    if (error != std::errc() || rest != part.data() + part.size() || value > 255) {
      return std::nullopt;
    }
    octets[i] = value;
    start = end + 1;
  }
  return octets;
}

bool is_local_ipv4(const std::array<unsigned, 4>& octets) {
  return octets[0] == 10 || octets[0] == 127 ||
         (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
         (octets[0] == 192 && octets[1] == 168);
}

// Byte for byte on the normalized host: "lan" alone, "x.lan." and
// "x.lan.example" are names outside the local network.
bool has_lan_suffix(std::string_view host) { return host.ends_with(".lan"); }

std::expected<url::Url, LauncherError> parse_safe(std::string_view address) {
  const auto refuse = [&] {
    return std::unexpected(LauncherError(UnsafeUrl{std::string(address)}));
  };
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return refuse();
  if (!parsed->username.empty() || !parsed->password.empty()) return refuse();
  if (parsed->fragment) return refuse();
  // An address with an opaque path, such as "mailto:x", has no host and is refused here.
  if (!parsed->host) return refuse();
  if (parsed->scheme == "https") return *parsed;
  if (parsed->scheme == "http" && (has_lan_suffix(*parsed->host) || is_local_ip(*parsed->host))) {
    return *parsed;
  }
  return refuse();
}

}  // namespace

// Surrounding brackets are removed first. Any remaining colon means IPv6, and of those only ::1
// counts as local, so "[::1]" passes. Everything else must be a dotted quad in a local block.
bool is_local_ip(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']') && host.size() >= 2) {
    host = host.substr(1, host.size() - 2);
  }
  if (host.find(':') != std::string_view::npos) {
    const std::optional<url::detail::Ipv6Address> address =
        url::detail::parse_ipv6(url::detail::decode_utf8(host));
    return address && *address == url::detail::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1};
  }
  const std::optional<std::array<unsigned, 4>> octets = parse_dotted_quad(host);
  return octets && is_local_ipv4(*octets);
}

// The parsed URL is dropped; only the verdict is returned.
std::expected<void, LauncherError> check_safe_url(std::string_view address) {
  const std::expected<url::Url, LauncherError> checked = parse_safe(address);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

std::expected<std::string, LauncherError> checked_url(std::string_view address) {
  const std::expected<url::Url, LauncherError> checked = parse_safe(address);
  if (!checked) return std::unexpected(checked.error());
  return checked->href();
}

}  // namespace kelvara
