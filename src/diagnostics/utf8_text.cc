// Turning bytes into text: every maximal ill-formed UTF-8 piece becomes one
// U+FFFD, the way the Unicode Standard recommends, so a cut inside a
// multi-byte character shows one replacement per stray byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/crash_excerpt.h"

namespace kelvara {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence starting at `i`, or 0 when the piece
// there is ill-formed; then `*bad` is the length of that maximal piece.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const std::size_t at = i + k;
    const bool ok = at < s.size() && (k == 1 ? (byte(at) >= low && byte(at) <= high)
                                             : (byte(at) >= 0x80 && byte(at) <= 0xBF));
    if (!ok) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t length = valid_sequence(bytes, i, &bad);
    if (length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

}  // namespace kelvara
