#include "mcpkit/bounded_text.hpp"

#include "jsonio/utf8.hpp"

namespace mcpkit {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  if (max_bytes < kEllipsis.size()) return std::string();
  std::string out(jsonio::utf8_head(text, max_bytes - kEllipsis.size()));
  out += kEllipsis;
  return out;
}

}  // namespace mcpkit
