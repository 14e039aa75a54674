#pragma once
// One running instance per data directory. Two processes on one directory would each
// rewrite the whole state file and vault from their own copy, losing the other's changes,
// and both would start the proxy on one port. On a desktop session the bus name tells a
// second launch where the first one is; the lock holds where there is no bus.

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace shell {

// The application id on the session bus for `data_dir`: `identifier` and a digest of
// the directory's path, so instances on different data directories are distinct and
// each directory has one name.
std::string instance_application_id(std::string_view identifier, const std::filesystem::path& data_dir);

// An exclusive lock on "instance.lock" in a data directory, held until release() or
// the process ends (also by a crash: the kernel lets go with the descriptor). The
// descriptor is not inherited by children.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  // Creates the directory (0700) when missing and takes the lock without waiting. Texts:
  // "{dir} is in use by another instance of {product}",
  // "cannot lock {dir}: {os error}".
  static rt::Result<InstanceLock, std::string> acquire(const std::filesystem::path& data_dir,
                                                       std::string_view product);

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What registering a unique application on the session bus made this process.
enum class BusRole {
  primary,  // the directory's instance: it holds the name (BusName::held_by takes it)
  remote,   // another process is: running `app` asks that one to show its window
};
// Registers `app` (made without G_APPLICATION_NON_UNIQUE). Fails with GIO's text when
// there is no session bus; GIO then goes on as the only instance and the lock alone
// decides.
rt::Result<BusRole, std::string> register_on_bus(GApplication* app);

// This process's name on the session bus, taken when GIO registered the application as
// the directory's primary instance. Held until release() or the object goes. GIO drops
// its own connection once the application has shut down, so the name keeps the
// connection it was taken on: that is the one that can give it up.
class BusName {
 public:
  BusName() = default;
  BusName(BusName&& other) noexcept;
  BusName& operator=(BusName&& other) noexcept;
  BusName(const BusName&) = delete;
  BusName& operator=(const BusName&) = delete;
  ~BusName() { release(); }

  // The name `app` holds: none when it is not registered, or registered without a bus,
  // or a remote (another process is the primary instance).
  static BusName held_by(GApplication* app);

  bool held() const { return bus_ != nullptr; }
  // Gives the name up and waits (bounded) for the bus to have done it, so that a next
  // instance can take it before this process has ended. Nothing when none is held.
  void release();

 private:
  GDBusConnection* bus_ = nullptr;
  std::string name_;
};

}  // namespace shell
