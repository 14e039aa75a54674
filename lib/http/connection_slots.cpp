/*
 * Keeps a count of open connections and a list of the idle ones, both under one mutex in a table
 * that ConnectionSlots and its slots share, so a slot may outlive the ConnectionSlots. admit()
 * enters a connection, set_idle() moves it in and out of the list, and release() takes back what
 * is still held. Eviction only marks the entry and cancels its token; the holder drops the slot
 * later.
 */
#include "http/connection_slots.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <list>
#include <mutex>

namespace http {

namespace detail {

struct SlotEntry {
  std::shared_ptr<SlotTable> table;
  rt::CancelToken evicted;
  // Only under the table's mutex:
  bool idle = true;
  bool taken = false;  // evicted: its place went to another connection
  std::list<SlotEntry*>::iterator in_idle;
};

struct SlotTable {
  std::mutex mutex;
  std::size_t open = 0;
  // Oldest idle first.
  std::list<SlotEntry*> idle;
};

}  // namespace detail

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() {
  if (!entry_) return;
  detail::SlotTable& table = *entry_->table;
  {
    std::lock_guard lock(table.mutex);
    // admit() has already uncounted and unlisted a taken entry; counting it down again would let
    // one connection too many in.
    if (!entry_->taken) {
      if (entry_->idle) table.idle.erase(entry_->in_idle);
      --table.open;
    }
  }
  entry_.reset();
}

void ConnectionSlot::set_idle(bool idle) {
  if (!entry_) return;
  detail::SlotTable& table = *entry_->table;
  std::lock_guard lock(table.mutex);
  // Repeating the current state keeps the entry's place in the queue, and a taken entry must not
  // get back into the list.
  if (entry_->taken || entry_->idle == idle) return;
  entry_->idle = idle;
  if (idle) entry_->in_idle = table.idle.insert(table.idle.end(), entry_.get());
  else table.idle.erase(entry_->in_idle);
}

rt::CancelToken ConnectionSlot::evicted() const {
  return entry_ ? entry_->evicted : rt::CancelToken();
}

ConnectionSlots::ConnectionSlots(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), table_(std::make_shared<detail::SlotTable>()) {}

ConnectionSlots::~ConnectionSlots() = default;

std::size_t ConnectionSlots::fitted_capacity(std::size_t wanted, std::size_t reserved) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::max<std::size_t>(wanted, 1);
  // With a limit of 1024 and 100 reserved, 924 are usable, so 2000 wanted gives 924 and 500 stays
  // 500. A limit not above the reserve gives 1 instead of wrapping below zero.
  std::size_t usable = limit.rlim_cur > reserved ? static_cast<std::size_t>(limit.rlim_cur) - reserved : 1;
  return std::max<std::size_t>(std::min(wanted, usable), 1);
}

std::optional<ConnectionSlot> ConnectionSlots::admit() {
  auto entry = std::make_shared<detail::SlotEntry>();
  entry->table = table_;
  std::optional<rt::CancelToken> to_evict;
  {
    std::lock_guard lock(table_->mutex);
    if (table_->open >= capacity_) {
      if (table_->idle.empty()) return std::nullopt;
      // The oldest idle connection gives its place to this one.
      detail::SlotEntry* oldest = table_->idle.front();
      table_->idle.pop_front();
      oldest->taken = true;
      oldest->idle = false;
      // Copied under the lock: the entry may be destroyed by its holder once the mutex is free.
      to_evict = oldest->evicted;
      --table_->open;
    }
    ++table_->open;
    entry->in_idle = table_->idle.insert(table_->idle.end(), entry.get());
  }
  // Outside the lock: cancelling runs the evicted connection's callbacks.
  if (to_evict) to_evict->cancel();
  return ConnectionSlot(std::move(entry));
}

std::size_t ConnectionSlots::open() const {
  std::lock_guard lock(table_->mutex);
  return table_->open;
}

}  // namespace http
