#include "mcp/program_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "jsonio/utf8.hpp"
#include "rt/ascii.hpp"

extern char** environ;

namespace mcp {
namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string trim(std::string_view s) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::optional<std::string> probe_login_shell_path(const std::string& shell, std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No input: a login script that asks a question must not wait for the user.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Login-script noise stays out of our log, and a background job the script leaves
  // running does not hold our stderr open.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string dash_lc = "-lc", command = "echo \"$PATH\"";
  char* argv[] = {const_cast<char*>(shell.c_str()), dash_lc.data(), command.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // A shell that overran its time is stopped with everything it started.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!jsonio::is_valid_utf8(output)) return std::nullopt;
  std::size_t end = output.size();
  while (end > 0) {
    std::size_t start = output.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view line(output.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = trim(line);
    if (!t.empty()) return t;
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

std::optional<std::string> login_shell_path() {
  static std::once_flag once;
  static std::optional<std::string> cached;
  std::call_once(once, [] {
    const char* shell = std::getenv("SHELL");
    std::string s = shell && *shell && jsonio::is_valid_utf8(shell) ? shell : "/bin/sh";
    cached = probe_login_shell_path(s, std::chrono::seconds(5));
  });
  return cached;
}

std::string merged_path(std::string_view own_path, std::string_view login_path) {
  std::vector<std::string> pieces = split_path(own_path);
  for (std::string& p : split_path(login_path))
    if (std::find(pieces.begin(), pieces.end(), p) == pieces.end()) pieces.push_back(std::move(p));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? ":" : "") + pieces[i];
  return out;
}

std::string merged_path(std::string_view login_path) {
  const char* own = std::getenv("PATH");
  return merged_path(own && jsonio::is_valid_utf8(own) ? own : "", login_path);
}

std::string program_not_found_message(std::string_view command) {
  std::string base = "Command \"" + std::string(command) +
                     "\" was not found. Make sure it's installed and available on your PATH.";
  std::string name = trim(command);
  name = rt::ascii_lower(name);
  // Where each tool family is downloaded from.
  struct Hint {
    std::initializer_list<const char*> names;
    const char* text;
  };
  static const Hint hints[] = {
      {{"deno"}, "install Deno from https://deno.com/"},
      {{"bun", "bunx"}, "install Bun from https://bun.sh/"},
      {{"pip", "pip3", "pipx", "python", "python3"}, "install Python from https://www.python.org/downloads/"},
      {{"uv", "uvx"}, "uvx comes with uv \xE2\x80\x94 install it from https://docs.astral.sh/uv/"},
      {{"node", "npm", "npx"}, "npx, npm and node come with Node.js \xE2\x80\x94 install it from https://nodejs.org/"},
  };
  for (const Hint& h : hints)
    for (const char* n : h.names)
      if (name == n) return base + " (" + h.text + ")";
  return base;
}

}  // namespace mcp
