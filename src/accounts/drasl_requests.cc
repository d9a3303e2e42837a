/*
 * Implements the helpers shared by every Drasl request. Trimming walks UTF-8 by hand: decode_at
 * reads one code point forward from a position, sequence_start steps back over continuation bytes
 * to find where the code point before a position began, and is_white_space tests the result. A
 * malformed sequence simply stops the trimming at that end.
 */
#include "accounts/drasl_requests.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kelvara::accounts {
namespace {

constexpr std::string_view kAuthlibSuffix = "/authlib-injector";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` and its length in bytes; nullopt for a
// byte that does not start a well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  // The lead byte sets the length: 0xC3 has top bits 110, so 2; a continuation byte such as 0x80,
  // or 0xF8, matches no pattern and gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // Masks off the length marker: for length 2 the mask is 0x7F >> 2 = 0x1F, so 0xC3 0xA0 gives
  // (0x03 << 6) | 0x20 = 0xE0.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return std::pair{c, length};
}

// Where the UTF-8 sequence ending just before `end` starts.
std::size_t sequence_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Goes back at most three more bytes (a four-byte sequence), even over a longer run of stray
  // continuation bytes.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::expected<std::string, std::string> drasl_api_base(std::string_view auth_api) {
  if (!auth_api.ends_with(kAuthlibSuffix)) return std::unexpected(std::string(kApiBaseMissing));
  return std::string(auth_api.substr(0, auth_api.size() - kAuthlibSuffix.size()));
}

http::Request json_request(std::string method, std::string url, const nlohmann::json& body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  // With ensure_ascii false, non-ASCII text stays as UTF-8, and invalid UTF-8 inside strings is
  // replaced instead of throwing.
  request.body = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  request.content_type = "application/json; charset=utf-8";
  return request;
}

bool body_unreadable(const http::Failure& failure) {
  return failure.kind == http::Failure::Kind::TooLarge ||
         (failure.kind == http::Failure::Kind::Transport && failure.status.has_value());
}

http::Header bearer(std::string_view token) {
  return http::Header{"Authorization", "Bearer " + std::string(token)};
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->first)) break;
    begin += decoded->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = sequence_start(text, end);
    if (start < begin) break;
    auto decoded = decode_at(text, start);
    // The code point found must end exactly at `end`; otherwise the bytes before `end` are a
    // broken sequence and trimming stops there.
    if (!decoded || start + decoded->second != end || !is_white_space(decoded->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kelvara::accounts
