// A request target as the proxy's gate reads it: its path, the label of a refusal, and the
// slug of "/mcp/{slug}". Whatever arrives, the label and the slug are valid UTF-8, the slug
// holds no "/", and only targets under "/mcp/" have one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonio/utf8.hpp"
#include "proxy/request_path.hpp"
#include "proxy/slugs.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  std::string_view path = proxy::request_path(target);
  check(!path.empty());
  check(path.find_first_of("?#") == std::string_view::npos);

  std::string label = proxy::request_label("POST", path);
  check(jsonio::is_valid_utf8(label) && label.starts_with("POST "));

  std::string slug = proxy::slug_segment(path);
  check(jsonio::is_valid_utf8(slug));
  check(slug.find('/') == std::string::npos);
  if (!slug.empty()) check(path.starts_with("/mcp/"));
  // A slug that is plain text reads back from its own path.
  if (!slug.empty() && slug.find('%') == std::string::npos && jsonio::is_valid_utf8(path))
    check(proxy::slug_segment("/mcp/" + slug) == slug);
  // The slugs the proxy hands out never need decoding and always name their own endpoint.
  std::string made = proxy::slugify(target);
  check(!made.empty() && made.find_first_of("/_%") == std::string::npos);
  check(proxy::slug_segment("/mcp/" + made) == made);
  return 0;
}
