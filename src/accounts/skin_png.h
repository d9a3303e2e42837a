// Skin PNG cleaning: only a 64×64 or 64×32 PNG is accepted, its pixels are
// decoded and written into a new PNG that holds the signature, IHDR, IDAT and
// IEND and nothing else, as 8-bit grey, grey+alpha, RGB or RGBA.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kelvara::accounts {

inline constexpr std::size_t kMaxSkinPngBytes = 1024 * 1024;

// The cleaned PNG, or the Russian failure text for the page.
std::expected<std::string, std::string> clean_skin_png(std::string_view file);

}  // namespace kelvara::accounts
