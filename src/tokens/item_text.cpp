#include "tokens/item_text.hpp"

namespace tokens {
namespace {

using json = nlohmann::json;

// Compact, nothing but '"', '\' and control characters escaped (those in lower-case hex),
// non-ASCII as is. nlohmann::json keeps object members in byte order of their keys.
// Strict: a string that is not UTF-8 makes the whole object unwritable.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }

std::string compose_object(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                           const std::optional<json>& extra) {
  // Written by hand only for the members of the item object itself, whose keys are fixed
  // and listed here in byte order; every value goes through the JSON writer.
  std::string out = "{";
  if (kind == ItemKind::Prompt && extra) out += "\"arguments\":" + compact(*extra) + ",";
  if (description) out += "\"description\":" + compact(json(*description)) + ",";
  if (kind == ItemKind::Tool && extra) out += "\"inputSchema\":" + compact(*extra) + ",";
  out += "\"name\":" + compact(json(std::string(name))) + "}";
  return out;
}

}  // namespace

std::string item_text(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                      const std::optional<json>& extra) {
  switch (kind) {
    case ItemKind::Resource:
    case ItemKind::Template: {
      std::string out;
      if (extra) {
        // These lines are counted as they come; a value that is not UTF-8 is repaired by
        // the counter, so the writer never fails here.
        out = extra->is_string() ? extra->get_ref<const std::string&>()
                                 : extra->dump(-1, ' ', false, json::error_handler_t::replace);
        out += '\n';
      }
      out += name;
      if (description) out += "\n" + *description;
      return out;
    }
    case ItemKind::Tool:
    case ItemKind::Prompt:
      try {
        return compose_object(kind, name, description, extra);
      } catch (const json::exception&) {
        return std::string(name);
      }
  }
  return std::string(name);
}

}  // namespace tokens
