#pragma once
// "args_parse": a command line split into words the way a POSIX shell does, without any
// expansion; fails with "invalid arguments: missing closing quote".

#include <string>
#include <string_view>
#include <vector>

#include "rt/result.hpp"

namespace app {

rt::Result<std::vector<std::string>, std::string> args_parse(std::string_view input);

}  // namespace app
