#pragma once
// Files and directories readable by the user alone. What the program keeps (its
// configuration, the secrets vault, logs, crash dumps) says which servers the user reaches
// and with what, so none of it is left to the umask.

#include <filesystem>
#include <functional>

#include "rt/result.hpp"

namespace rt {

// Creates `dir` and each missing ancestor with mode 0700, from the top down; `created`,
// when given, is called after each new directory (a durable writer flushes its parent)
// and a non-zero errno from it stops the walk. Directories that exist are left as they
// are. Fails with the errno of the first failing step.
Result<void, int> create_private_dirs(const std::filesystem::path& dir,
                                      const std::function<int(const std::filesystem::path&)>& created = {});

// create_private_dirs, then `dir` itself narrowed to 0700 when it was there already.
Result<void, int> make_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' bits off what is at `path`: a directory becomes 0700, a
// regular file keeps only its owner's read and write bits. A link is not followed and
// nothing else (a FIFO, a device) is touched or opened. False when there was nothing to
// narrow or it could not be done.
bool tighten_mode(const std::filesystem::path& path);

}  // namespace rt
