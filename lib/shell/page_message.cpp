#include "shell/page_message.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "jsonio/parser.hpp"

namespace shell {
namespace {

constexpr std::string_view kPrefix = "invalid page message: ";

rt::Err<std::string> refuse(std::string_view why) { return rt::err(std::string(kPrefix) + std::string(why)); }

// Which of two equal keys a reader would see is a guess; the page never sends them.
// The parser caps nesting, so the recursion is bounded too.
bool has_duplicate_keys(const jsonio::Value& v) {
  if (v.type() == jsonio::Type::Array)
    return std::any_of(v.items().begin(), v.items().end(), has_duplicate_keys);
  if (v.type() != jsonio::Type::Object) return false;
  std::vector<std::string_view> keys;
  keys.reserve(v.members().size());
  for (const auto& [key, value] : v.members()) {
    if (has_duplicate_keys(value)) return true;
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

const jsonio::Value* member(const jsonio::Value& object, std::string_view key) {
  for (const auto& [name, value] : object.members())
    if (name == key) return &value;
  return nullptr;
}

}  // namespace

rt::Result<PageMessage, std::string> read_page_message(std::string_view text) {
  // The parser refuses deep nesting, bad UTF-8 and lone surrogate escapes itself.
  auto parsed = jsonio::parse(text);
  if (!parsed) return refuse(parsed.error().display());
  jsonio::Value& root = *parsed;
  if (root.type() != jsonio::Type::Object) return refuse("not a JSON object");
  if (has_duplicate_keys(root)) return refuse("duplicate key");
  const jsonio::Value* cmd = member(root, "cmd");
  if (!cmd || cmd->type() != jsonio::Type::String) return refuse("\"cmd\" must be a string");
  const jsonio::Value* args = member(root, "args");
  if (args && args->type() != jsonio::Type::Object) return refuse("\"args\" must be an object");
  PageMessage message;
  message.name = cmd->as_string();
  message.args = args ? *args : jsonio::Value::object({}, root.end());
  return message;
}

}  // namespace shell
