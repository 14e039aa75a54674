/*
 * Keeps window positions in one JSON file, an object with an entry for each window label. Loading
 * is lenient: a missing, damaged or implausible entry gives nothing. Saving reads the file again,
 * changes one entry and replaces the whole, so the other windows' entries survive; saves to one
 * file must therefore run one after another, or one may drop another's entry. visible_on tells
 * whether a state can be reached on the given monitors.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "jsonio/parser.hpp"
#include "jsonio/write.hpp"
#include "rt/os_error.hpp"
#include "rt/replace_file.hpp"

namespace shell {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The file is ours and small; a huge one is not a state file.
  std::string text;
  char buffer[4096];
  // The last read is usually short and sets the stream's fail state, so gcount decides whether
  // bytes remain: 5000 bytes arrive as 4096 and 904.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > (1u << 20)) return std::nullopt;
  }
  return text;
}

// Answers a pointer into `object`, valid only as long as the document lives; with duplicate keys
// the first one wins.
const jsonio::Value* member(const jsonio::Value& object, std::string_view key) {
  if (object.type() != jsonio::Type::Object) return nullptr;
  for (const auto& [name, value] : object.members())
    if (name == key) return &value;
  return nullptr;
}

bool read_int(const jsonio::Value& object, std::string_view key, int& out) {
  const jsonio::Value* v = member(object, key);
  if (!v || v->type() != jsonio::Type::Number) return false;
  const jsonio::Number& n = v->as_number();
  // Bounds each value to 1048576 either way, so a sum such as x + width in visible_on stays inside
  // int.
  constexpr long long limit = 1 << 20;  // far beyond any screen, far inside int
  long long value = 0;
  if (n.kind == jsonio::NumberKind::Unsigned && n.u <= static_cast<std::uint64_t>(limit)) value = static_cast<long long>(n.u);
  else if (n.kind == jsonio::NumberKind::Negative && n.i >= -limit) value = n.i;
  else return false;
  out = static_cast<int>(value);
  return true;
}

// A missing or mistyped flag leaves the default in place, unlike the geometry, which has to be
// complete.
void read_flag(const jsonio::Value& object, std::string_view key, bool& out) {
  const jsonio::Value* v = member(object, key);
  if (v && v->type() == jsonio::Type::Bool) out = v->as_bool();
}

jsonio::ordered_json to_json(const WindowState& s) {
  return jsonio::ordered_json{{"x", s.x},           {"y", s.y},
                              {"width", s.width},   {"height", s.height},
                              {"maximized", s.maximized}, {"visible", s.visible},
                              {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
}

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  auto doc = jsonio::parse(*text);
  if (!doc) return std::nullopt;
  const jsonio::Value* entry = member(*doc, label);
  if (!entry) return std::nullopt;
  WindowState s;
  if (!read_int(*entry, "x", s.x) || !read_int(*entry, "y", s.y) || !read_int(*entry, "width", s.width) ||
      !read_int(*entry, "height", s.height))
    return std::nullopt;
  // Only the size must be positive; x and y may be negative, as on a monitor left of the origin.
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  read_flag(*entry, "maximized", s.maximized);
  read_flag(*entry, "visible", s.visible);
  read_flag(*entry, "decorated", s.decorated);
  read_flag(*entry, "fullscreen", s.fullscreen);
  return s;
}

rt::Result<void, std::string> save_window_state(const std::filesystem::path& file, const std::string& label,
                                                const WindowState& state) {
  jsonio::ordered_json all = jsonio::ordered_json::object();
  // A file that cannot be read or is not an object counts as empty, so it is overwritten and does
  // not block saving.
  if (auto text = read_text(file)) {
    if (auto doc = jsonio::parse(*text); doc && doc->type() == jsonio::Type::Object) {
      all = jsonio::to_ordered_json(*doc);
    }
  }
  all[label] = to_json(state);
  const std::string text = jsonio::dump_pretty(all);
  auto temp = file;
  temp += ".tmp";
  auto written = rt::replace_file(file, temp, std::as_bytes(std::span(text.data(), text.size())));
  if (!written) return rt::err("cannot save the window state: " + rt::os_error_text(written.error()));
  return {};
}

bool visible_on(const WindowState& state, const std::vector<Rect>& monitors) {
  // Only the top 40 rows count, or the full height of a smaller window. At y = -50 with height 600
  // the strip ends at -10, so a monitor starting at 0 does not count, though the lower part would
  // show.
  const int strip = state.height < 40 ? state.height : 40;
  for (const Rect& m : monitors) {
    // Strict comparisons, so touching edges do not overlap: x = 1920 misses a monitor spanning 0
    // to 1920.
    const bool across = state.x < m.x + m.width && m.x < state.x + state.width;
    const bool down = state.y < m.y + m.height && m.y < state.y + strip;
    if (across && down) return true;
  }
  return false;
}

}  // namespace shell
