/*
 * Finds the running executable's path and later spawns it as a detached process. The two are
 * separate calls because the path has to be read at start, long before it is used. Failures come
 * back as text.
 */
#include "shell/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "rt/os_error.hpp"

extern char** environ;

namespace shell {

rt::Result<std::filesystem::path, std::string> this_program() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0) return rt::err("cannot find this program: " + rt::os_error_text(errno));
  // readlink cuts a long path without an error, so a completely filled buffer may hold only part
  // of it and is refused.
  if (static_cast<std::size_t>(n) == sizeof exe) return rt::err("cannot find this program: " + rt::os_error_text(ENAMETOOLONG));
  return std::filesystem::path(std::string(exe, static_cast<std::size_t>(n)));
}

rt::Result<void, std::string> start_again(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string exe = program.string();
  std::vector<char*> argv;
  argv.push_back(exe.data());
  // These pointers borrow from `args` and `exe`, which must stay unchanged until the spawn
  // returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh session: the new window must not die with whatever started this one.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so `rc` is reported and not errno.
  if (rc != 0) return rt::err("cannot start this program again: " + rt::os_error_text(rc));
  return {};
}

}  // namespace shell
