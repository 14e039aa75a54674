#pragma once
// Starting this program again, once the current process has let go of everything it
// held (listeners, children, its data directory). The new process inherits no descriptor
// but the standard three, and the same arguments and environment.

#include <filesystem>
#include <string>
#include <vector>

#include "rt/result.hpp"

namespace shell {

// The file this process was started from. Read it at start and keep it: once an update
// has been installed over that path, /proc/self/exe names the old, unlinked file
// ("… (deleted)"), while the path itself holds the new program.
rt::Result<std::filesystem::path, std::string> this_program();

// Starts `program` (this_program() as read at start) with `args` after its name, in a
// session of its own.
rt::Result<void, std::string> start_again(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace shell
