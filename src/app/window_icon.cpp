// The pixels come from config/icons/32x32.rgba, which scripts/draw-icons.mjs writes with
// the PNG icons; the assembler places the file in the program image.
#include "app/window_icon.hpp"

__asm__(
    ".pushsection .rodata.zarvo_window_icon, \"a\", @progbits\n"
    ".balign 16\n"
    ".type zarvo_window_icon, @object\n"
    "zarvo_window_icon:\n"
    ".incbin \"" ZARVO_WINDOW_ICON_RGBA "\"\n"
    ".if (. - zarvo_window_icon) - 4096\n"
    ".error \"the window icon must be 32 x 32 RGBA pixels, 4096 bytes\"\n"
    ".endif\n"
    ".size zarvo_window_icon, . - zarvo_window_icon\n"
    ".popsection\n");

extern "C" const std::uint8_t zarvo_window_icon[];

namespace app {

std::span<const std::uint8_t, 4096> window_icon_rgba() {
  return std::span<const std::uint8_t, 4096>(zarvo_window_icon, 4096);
}

}  // namespace app
