#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include <glib.h>

#include "rt/os_error.hpp"
#include "rt/private_files.hpp"

namespace shell {

std::string instance_application_id(std::string_view identifier, const std::filesystem::path& data_dir) {
  const std::string path = data_dir.lexically_normal().string();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), static_cast<gssize>(path.size()));
  // An element of a bus name must not begin with a digit.
  std::string id = std::string(identifier) + ".d" + std::string(digest, 16);
  g_free(digest);
  return id;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

rt::Result<InstanceLock, std::string> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                            std::string_view product) {
  const std::string cannot = "cannot lock " + data_dir.string() + ": ";
  auto made = rt::make_private_dir(data_dir);
  if (!made) return rt::err(cannot + rt::os_error_text(made.error()));
  const auto file = data_dir / "instance.lock";
  // O_NOFOLLOW: a link planted at the name must not make us create a file elsewhere.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return rt::err(cannot + rt::os_error_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return rt::err(data_dir.string() + " is in use by another instance of " + std::string(product));
    return rt::err(cannot + rt::os_error_text(e));
  }
  return InstanceLock(fd);
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the lock goes with the last descriptor of its open file
  fd_ = -1;
}

rt::Result<BusRole, std::string> register_on_bus(GApplication* app) {
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::string text = error ? error->message : "";
    g_clear_error(&error);
    return rt::err(std::move(text));
  }
  return g_application_get_is_remote(app) ? BusRole::remote : BusRole::primary;
}

BusName::BusName(BusName&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), name_(std::move(other.name_)) {}

BusName& BusName::operator=(BusName&& other) noexcept {
  if (this != &other) {
    release();
    bus_ = std::exchange(other.bus_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

BusName BusName::held_by(GApplication* app) {
  BusName name;
  if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app)) return name;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (!bus || !id) return name;
  name.bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  name.name_ = id;
  return name;
}

void BusName::release() {
  GDBusConnection* bus = std::exchange(bus_, nullptr);
  if (!bus) return;
  // GIO gives the name up only as the application object goes; asked here, and waited
  // for, so the next instance can have it before this process has ended. A bus that has
  // gone took the name with it.
  if (!g_dbus_connection_is_closed(bus)) {
    GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ReleaseName",
                                                     g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
  }
  g_object_unref(bus);
}

}  // namespace shell
