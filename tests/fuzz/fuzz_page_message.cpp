// Any bytes as the text the page posts for one call. The reader never crashes; what it
// takes is a JSON object that a strict library reader takes too, with the same name, and
// the message written back out reads again to the same name and arguments.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "jsonio/write.hpp"
#include "shell/page_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = shell::read_page_message(text);
  if (!read) {
    fuzz::check(read.error().rfind("invalid page message: ", 0) == 0);
    return 0;
  }
  fuzz::check(read->args.type() == jsonio::Type::Object);

  const auto library = nlohmann::json::parse(text, nullptr, false);
  fuzz::check(!library.is_discarded() && library.is_object());
  fuzz::check(library.at("cmd").get<std::string>() == read->name);
  fuzz::check(!library.contains("args") || library["args"].is_object());

  nlohmann::json again;
  again["cmd"] = read->name;
  again["args"] = jsonio::to_json(read->args);
  const std::string written = jsonio::dump_compact(again);
  auto reread = shell::read_page_message(written);
  fuzz::check(reread.ok());
  fuzz::check(reread->name == read->name);
  fuzz::check(jsonio::dump_compact(jsonio::to_json(reread->args)) == jsonio::dump_compact(again["args"]));
  return 0;
}
