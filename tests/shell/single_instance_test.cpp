// One instance per data directory: its bus name and its lock, on real files.

#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::InstanceLock;
using testing_support::TempDir;

TEST(InstanceApplicationId, IsAValidNameOfItsOwnForEachDirectory) {
  const std::string a = shell::instance_application_id("vir.erarurud.eza", "/home/u/.local/share/vir.erarurud.eza");
  const std::string b = shell::instance_application_id("vir.erarurud.eza", "/tmp/other/vir.erarurud.eza");
  EXPECT_TRUE(g_application_id_is_valid(a.c_str())) << a;
  EXPECT_TRUE(g_application_id_is_valid(b.c_str())) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("vir.erarurud.eza.d", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("vir.erarurud.eza.d").size() + 16);
  // One directory, one name, however its path is spelled.
  EXPECT_EQ(shell::instance_application_id("vir.erarurud.eza", "/home/u/.local/share/./vir.erarurud.eza"), a);
}

TEST(InstanceLock, OneHolderAtATimeUntilItLetsGo) {
  TempDir dir;
  testing_support::Umask mask(022);
  const fs::path data = dir / "data" / "vir.erarurud.eza";
  auto first = InstanceLock::acquire(data, "MCP Zarvo");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(testing_support::mode_of(data), 0700u);
  EXPECT_EQ(testing_support::mode_of(data / "instance.lock"), 0600u);
  auto second = InstanceLock::acquire(data, "MCP Zarvo");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), data.string() + " is in use by another instance of MCP Zarvo");
  first->release();
  EXPECT_TRUE(InstanceLock::acquire(data, "MCP Zarvo").ok());
}

// Another process sees the lock; a child started meanwhile does not keep it alive.
TEST(InstanceLock, IsSeenByOtherProcessesAndNotInheritedByChildren) {
  TempDir dir;
  auto held = InstanceLock::acquire(dir.path(), "MCP Zarvo");
  ASSERT_TRUE(held.ok()) << held.error();
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until its exec the child holds every descriptor; after it, only the inheritable ones.
  for (int i = 0; i < 500 && testing_support::read_text("/proc/" + std::to_string(sleeper) + "/comm") != "sleep\n"; ++i)
    ::usleep(10000);
  const pid_t prober = ::fork();
  if (prober == 0) ::_exit(InstanceLock::acquire(dir.path(), "MCP Zarvo").ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(prober, &status, 0), prober);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  held->release();
  EXPECT_TRUE(InstanceLock::acquire(dir.path(), "MCP Zarvo").ok());
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
}

TEST(InstanceLock, ALinkAtTheLockFileIsNotFollowed) {
  TempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / "instance.lock");
  auto lock = InstanceLock::acquire(dir.path(), "MCP Zarvo");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().rfind("cannot lock " + dir.path().string() + ": ", 0), 0u) << lock.error();
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
