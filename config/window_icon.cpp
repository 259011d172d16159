#include "config/window_icon.hpp"

#include <array>

namespace harlune::config {
namespace {

constexpr int icon_size = 32;

// A dark disc with a light ring inside it, on a transparent ground. Distances
// are squared and doubled so the centre (15.5, 15.5) stays in integers.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> draw_icon() {
  std::array<std::uint8_t, icon_size * icon_size * 4> pixels{};
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      int dx = 2 * x - (icon_size - 1);
      int dy = 2 * y - (icon_size - 1);
      int distance2 = dx * dx + dy * dy;  // (2r)^2
      std::uint8_t shade = 0;
      std::uint8_t alpha = 0;
      if (distance2 <= 30 * 30) {
        bool ring = distance2 >= 14 * 14 && distance2 <= 20 * 20;
        shade = ring ? 0xf2 : 0x08;
        alpha = 0xff;
      }
      std::size_t at = static_cast<std::size_t>(y * icon_size + x) * 4;
      pixels[at] = pixels[at + 1] = pixels[at + 2] = shade;
      pixels[at + 3] = alpha;
    }
  }
  return pixels;
}

constexpr auto icon_pixels = draw_icon();

}  // namespace

RgbaImage default_window_icon() { return RgbaImage{icon_pixels, icon_size, icon_size}; }

}  // namespace harlune::config
