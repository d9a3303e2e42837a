// The window's icon, drawn in code: an isometric block of earth with a grass
// top and one orange fleck, on a plain blue ground; every pixel opaque.
#pragma once

#include <array>
#include <cstdint>

namespace kelvara {

std::array<std::uint8_t, 32 * 32 * 4> draw_window_icon();

}  // namespace kelvara
