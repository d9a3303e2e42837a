// A WHATWG URL parser (absolute addresses, with an optional base) and the
// safe-URL rule every address the launcher contacts must pass.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvara::url {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;      // serialized: domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;    // absent when default for the scheme
  std::string path;                     // serialized path (opaque or "/a/b")
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool opaque_path = false;             // "mailto:x": the path is one text, not segments

  std::string href() const;  // the WHATWG serialization
};

// Parses `input` by the WHATWG URL Standard; a relative reference resolves
// against `base` (a redirect target against the address that sent it).
// Returns nullopt for failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace kelvara::url

namespace kelvara {

// Passes https addresses, and http to a host ending ".lan" or a private or
// loopback IP literal; no user info, no fragment (not even an empty one).
// Fails with UnsafeUrl holding `address` exactly as given.
std::expected<void, LauncherError> check_safe_url(std::string_view address);

// The same check, giving the serialized address to contact on success.
std::expected<std::string, LauncherError> checked_url(std::string_view address);

// True for IPv4 in 10/8, 172.16/12, 192.168/16, 127/8, and the IPv6 "::1"
// (host given as the parser serialized it; brackets allowed).
bool is_local_ip(std::string_view host);

}  // namespace kelvara
