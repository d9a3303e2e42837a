/*
 * Rasterizes the icon pixel by pixel. Each pixel centre is tested against three quadrilaterals
 * that form the block's top and two sides, and the first face that holds it picks the colour;
 * pixels outside all three keep the blue ground.
 */
#include "context/window_icon.h"

namespace kelvara {
namespace {

struct Point {
  double x;
  double y;
};

// Inside a convex quadrilateral given clockwise (screen coordinates).
bool inside(const Point (&quad)[4], Point p) {
  for (int i = 0; i < 4; ++i) {
    const Point a = quad[i];
    const Point b = quad[(i + 1) % 4];
    // The cross product of edge and point is non-negative on the inner side of each edge of a
    // clockwise quad in y-down coordinates, so points on an edge count as inside.
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 32 * 32 * 4> draw_window_icon() {
  constexpr Point kTop[4] = {{16, 3}, {29, 9.5}, {16, 16}, {3, 9.5}};
  constexpr Point kLeft[4] = {{3, 9.5}, {16, 16}, {16, 29.5}, {3, 23}};
  constexpr Point kRight[4] = {{16, 16}, {29, 9.5}, {29, 23}, {16, 29.5}};
  std::array<std::uint8_t, 32 * 32 * 4> pixels{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Point p{x + 0.5, y + 0.5};
      std::uint8_t r = 64, g = 128, b = 204;  // the blue ground
      if (inside(kTop, p)) {
        r = 92, g = 168, b = 64;
      } else if (inside(kLeft, p) || inside(kRight, p)) {
        const bool left = inside(kLeft, p);
        // The grass hangs a little over the top edge of each side.
        const double edge = left ? 9.5 + (p.x - 3) * 0.5 : 16 - (p.x - 16) * 0.5;
        if (p.y - edge < 3) {
          r = left ? 70 : 80, g = left ? 136 : 150, b = left ? 48 : 56;
        } else {
          r = left ? 121 : 139, g = left ? 85 : 98, b = left ? 58 : 66;
        }
        if (!left && x >= 21 && x <= 22 && y >= 20 && y <= 21) r = 236, g = 140, b = 40;
      }
      // Rows run from the top, with four bytes per pixel in RGBA order.
      const std::size_t at = (static_cast<std::size_t>(y) * 32 + x) * 4;
      pixels[at] = r;
      pixels[at + 1] = g;
      pixels[at + 2] = b;
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

}  // namespace kelvara
