#include "shell/page_message.hpp"

#include "jsonio/parser.hpp"

namespace shell {

rt::Result<PageMessage, std::string> read_page_message(std::string_view text) {
  auto doc = jsonio::parse(text);
  if (!doc) return rt::err("invalid page message: " + doc.error().message);
  if (doc->type() != jsonio::Type::Object) return rt::err(std::string("invalid page message: expected an object"));
  PageMessage out;
  out.args = jsonio::Value::object({}, {});
  bool have_name = false;
  for (const auto& [key, value] : doc->members()) {
    if (key == "cmd") {
      if (value.type() != jsonio::Type::String) return rt::err(std::string("invalid page message: `cmd` is not a text"));
      out.name = value.as_string();
      have_name = true;
    } else if (key == "args") {
      if (value.type() != jsonio::Type::Object) return rt::err(std::string("invalid page message: `args` is not an object"));
      out.args = value;
    }
  }
  if (!have_name) return rt::err(std::string("invalid page message: no `cmd`"));
  return out;
}

}  // namespace shell
