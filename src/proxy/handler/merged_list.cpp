/*
 * Splices the servers' item texts into one JSON object by copying, parsing nothing: a slug is
 * inserted at the offset where an item's name string begins.
 */
#include "proxy/handler/merged_list.hpp"

#include "jsonio/write.hpp"

namespace proxy::handler {

std::string merged_list_text(std::string_view key, const std::vector<ListedServer>& servers, bool prefixed) {
  std::size_t bytes = key.size() + 16;
  for (const auto& s : servers) {
    for (const auto& record : s.listing->records) bytes += record.text.size() + s.slug.size() + 4;
  }
  std::string out;
  out.reserve(bytes);
  out += "{";
  jsonio::append_json_string(out, key);
  out += ":[";
  bool first = true;
  for (const auto& s : servers) {
    // The prefix as it stands inside a JSON string.
    std::string prefix;
    jsonio::append_json_string(prefix, s.slug + "__");
    const std::string_view inner = std::string_view(prefix).substr(1, prefix.size() - 2);
    for (const auto& listed : s.listing->records) {
      const std::string_view record = listed.text;
      std::size_t name_at = 0;  // just past the opening quote of its name
      if (prefixed) {
        if (listed.name.empty() || listed.name.front() != '"') continue;
        // The name has to be a view into the record's own text, or this difference means nothing.
        // In {"name":"add"} the opening quote sits at 8, so name_at is 9 and slug "fs" yields
        // {"name":"fs__add"}.
        name_at = static_cast<std::size_t>(listed.name.data() - record.data()) + 1;
      }
      // Decided only once the item is known to be kept, so a skipped one leaves no stray comma.
      if (!first) out += ',';
      first = false;
      if (!prefixed) {
        out += record;
        continue;
      }
      out += record.substr(0, name_at);
      out += inner;
      out += record.substr(name_at);
    }
  }
  out += "]}";
  return out;
}

}  // namespace proxy::handler
