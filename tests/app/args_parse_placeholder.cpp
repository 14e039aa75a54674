// Links the dispatcher's "args_parse" row in a tree that has no word splitter yet. Never
// called by these tests; the real body replaces this file's use (see CMakeLists.txt).
#include "app/args_parse.hpp"

namespace app {

rt::Result<std::vector<std::string>, std::string> args_parse(std::string_view) {
  return rt::err(std::string("args_parse is not in this build"));
}

}  // namespace app
