// One instance per data directory: its bus name and its lock, on real files.

#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// A session bus of this test's own: a dbus-daemon that ends with the test.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = line;
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

  // Asked over a connection of its own, as another process would see it.
  bool has_owner(const std::string& name) const {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) {
      ADD_FAILURE() << "no connection to the private bus";
      return false;
    }
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    g_object_unref(c);
    return owned;
  }

 private:
  std::string address_;
  int pid_ = -1;
};

int criticals = 0;
void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }

// The window's course: registered as the directory's instance, run, shut down by GIO,
// and only then the name given up, so a next launch can take it.
TEST(BusName, IsGivenUpAfterTheApplicationShutDownWithoutACritical) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  const std::string id = shell::instance_application_id("vir.erarurud.eza", "/tmp/zarvo-bus-name-test");
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);

  EXPECT_FALSE(shell::BusName::held_by(app).held()) << "a name before registering";
  auto role = shell::register_on_bus(app);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, shell::BusRole::primary);
  shell::BusName name = shell::BusName::held_by(app);
  EXPECT_TRUE(name.held());
  EXPECT_TRUE(bus.has_owner(id));

  const guint handler = g_log_set_handler("GLib-GIO", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                          count_critical, nullptr);
  g_application_run(app, 0, nullptr);  // activates, holds nothing, shuts down
  name.release();
  g_log_remove_handler("GLib-GIO", handler);
  EXPECT_EQ(criticals, 0);
  EXPECT_FALSE(name.held());
  EXPECT_FALSE(bus.has_owner(id));
  name.release();  // once given up, nothing more
  g_object_unref(app);
}

TEST(BusName, NoApplicationAndNoBusHoldNoName) {
  EXPECT_FALSE(shell::BusName::held_by(nullptr).held());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-bus-name-test", 1);
  GApplication* app = g_application_new("vir.erarurud.eza.dnobus", G_APPLICATION_DEFAULT_FLAGS);
  // Without a bus there is no name to hold, however GIO takes the registration.
  (void)shell::register_on_bus(app);
  EXPECT_FALSE(shell::BusName::held_by(app).held());
  g_object_unref(app);
}

}  // namespace
