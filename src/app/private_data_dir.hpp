#pragma once
// The application data directory as the user's alone: it holds saved inputs, flags with
// their snapshots, server addresses, the encrypted vault, logs and crash dumps.

#include <filesystem>

namespace app {

// Creates the directory (0700) or narrows it to 0700, and narrows what an earlier run
// or another umask left there: every file directly in it and in "logs" and "crashes" to
// its owner's read and write bits, those two directories to 0700. WebKit's own storage
// ("webkit") is left to WebKit. Links are not followed; failures are ignored (a file
// that cannot be changed is still used).
void make_data_dir_private(const std::filesystem::path& dir);

}  // namespace app
