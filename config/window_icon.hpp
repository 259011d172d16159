#pragma once
// The default window icon, compiled in.

#include <cstdint>
#include <span>

namespace harlune::config {

struct RgbaImage {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel; static storage
  int width = 0;
  int height = 0;
};

// A 32 × 32 RGBA image; the pixels live in the program image and are never copied.
RgbaImage default_window_icon();

}  // namespace harlune::config
