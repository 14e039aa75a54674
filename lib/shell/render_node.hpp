#pragma once
// Whether the machine has a GPU this user can draw with. Without a DRM render node WebKit's
// compositor runs on software OpenGL: every frame is drawn on the CPU, then copied and
// composited again, and the web process carries a GL stack it gains nothing from.

#include <filesystem>

namespace shell {

// True when `dri_dir` holds a render node ("renderD<N>") this process may open for reading
// and writing. A card node alone (a plain framebuffer such as simpledrm) does not count.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace shell
