#pragma once
// The window's icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.

#include <cstdint>
#include <span>

namespace app {

std::span<const std::uint8_t, 4096> window_icon_rgba();

}  // namespace app
