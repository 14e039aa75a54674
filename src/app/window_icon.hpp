#pragma once
// The window's icon: the 32 × 32 application icon as raw pixels in the program image.

#include <cstdint>
#include <span>

namespace app {

inline constexpr int kWindowIconSize = 32;

// 32 × 32 pixels, rows top to bottom, each pixel R, G, B, A (not premultiplied).
std::span<const std::uint8_t, 4096> window_icon_rgba();

}  // namespace app
