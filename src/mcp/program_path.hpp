#pragma once
// Finding the programs of stdio servers: the login shell's PATH (programs installed for
// the user's shell are found even when the application started with a shorter PATH),
// merged into the child's, and a helpful message when a program is still not found.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

// The PATH that `$SHELL -lc 'echo "$PATH"'` prints (its last non-empty line, trimmed),
// probed once per process and cached, also when it gives nothing. Blocking: call it on
// the blocking pool. A shell that does not exit within 5 seconds gives nothing.
std::optional<std::string> login_shell_path();

// The probe itself, uncached, with its shell and time limit given (for tests).
std::optional<std::string> probe_login_shell_path(const std::string& shell, std::chrono::milliseconds limit);

// The application's PATH pieces in order, then each piece of `login_path` not yet listed.
std::string merged_path(std::string_view login_path);
std::string merged_path(std::string_view own_path, std::string_view login_path);

// "Command "{command}" was not found. …", with an install hint for common tool names.
std::string program_not_found_message(std::string_view command);

}  // namespace mcp
