/*
 * Stores shared values under rising numbers behind one mutex; a value already fetched stays alive
 * after its number is closed.
 */
#include "shell/resource_table.hpp"

namespace shell {

std::uint32_t ResourceTable::add_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  values_.emplace(rid, std::make_pair(type, std::move(value)));
  return rid;
}

std::shared_ptr<void> ResourceTable::get_erased(std::type_index type, std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(rid);
  // The types must match exactly, because get() casts the result back unchecked.
  if (it == values_.end() || it->second.first != type) return nullptr;
  return it->second.second;
}

bool ResourceTable::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return values_.erase(rid) > 0;
}

}  // namespace shell
