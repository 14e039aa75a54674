#pragma once
// The text the page posts for one call: {"cmd": <name>, "args": <object>}. Read strictly
// (depth-checked, duplicate-free, valid Unicode); anything else is refused with one text
// and nothing runs. Kept free of coroutines: the fuzz build compiles it alone.

#include <string>
#include <string_view>

#include "jsonio/value.hpp"
#include "rt/result.hpp"

namespace shell {

struct PageMessage {
  std::string name;
  jsonio::Value args;  // an object; {} when the page sent none
};

rt::Result<PageMessage, std::string> read_page_message(std::string_view text);

}  // namespace shell
