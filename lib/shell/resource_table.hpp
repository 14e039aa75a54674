#pragma once
// Values the page holds by number (an update found, downloaded bytes); thread-safe. A
// value comes back only as the type it was stored as.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

namespace shell {

class ResourceTable {
 public:
  template <class T>
  std::uint32_t add(std::shared_ptr<T> value) {
    return add_erased(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T)), rid));
  }
  bool close(std::uint64_t rid);
  // How a command refuses an id that names nothing (of the type it needs).
  static std::string invalid_id_text(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

 private:
  std::uint32_t add_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> get_erased(std::type_index type, std::uint64_t rid) const;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::pair<std::type_index, std::shared_ptr<void>>> values_;
  std::uint32_t next_ = 1;
};

}  // namespace shell
