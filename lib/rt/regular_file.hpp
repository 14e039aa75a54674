#pragma once
// Opening a file that is read whole, such as the state file or a key. Whatever else can
// sit at a name in the user's directories (a FIFO with no writer, a socket, a device)
// would block the open or the read, or never end: only a regular file is read.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace rt {

// Why open_regular_file failed: the errno of the open (ENOENT when nothing has the name,
// EISDIR for a directory), or 0 when the name holds something else that is not a file.
struct OpenFailure {
  int code = 0;
  // The OS error text, or "not a regular file".
  std::string text() const;
};

// A descriptor open for reading (blocking reads, close-on-exec) when `path` leads to a
// regular file; the open itself never waits. The caller closes it.
Result<int, OpenFailure> open_regular_file(const std::filesystem::path& path);

// Reads the regular file at `path` to its end through `buffer`, handing each piece read to
// `take`. The caller owns the buffer, so one that held secrets can be wiped afterwards. A
// failed read fails with its errno.
Result<void, OpenFailure> read_regular_file(const std::filesystem::path& path, std::span<char> buffer,
                                            const std::function<void(std::string_view piece)>& take);
// The whole regular file at `path` as one text.
Result<std::string, OpenFailure> read_regular_file(const std::filesystem::path& path);

}  // namespace rt
