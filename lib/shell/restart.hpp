#pragma once
// Starting this program again, once the current process has let go of everything it
// held (listeners, children). The new process inherits no descriptor but the standard
// three, and the same arguments and environment.

#include <string>
#include <vector>

#include "rt/result.hpp"

namespace shell {

rt::Result<void, std::string> start_again(const std::vector<std::string>& args);

}  // namespace shell
