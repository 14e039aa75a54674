#pragma once
// The cap on one listener's open connections. An accepted connection takes a slot before it
// is served. Beyond the cap the slot of the connection that has been idle longest is taken
// from it (that connection is closed); when none is idle the new connection is refused, so a
// peer that opens connections and sends nothing costs a bounded number of descriptors.
// Every member may be called from any thread.

#include <cstddef>
#include <memory>
#include <optional>

#include "rt/cancel_token.hpp"

namespace http {

namespace detail {
struct SlotTable;
struct SlotEntry;
}  // namespace detail

// One connection's place among the capped ones; an empty slot counts nothing. The server
// marks it idle while the connection waits for a request (over HTTP/2: has no open stream)
// and busy while a request is served. Dropping it frees the place.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&&) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  explicit operator bool() const { return entry_ != nullptr; }
  void set_idle(bool idle);
  // Cancelled when the slot was taken for a newer connection: the connection must close.
  rt::CancelToken evicted() const;

 private:
  friend class ConnectionSlots;
  explicit ConnectionSlot(std::shared_ptr<detail::SlotEntry> entry) : entry_(std::move(entry)) {}
  void release();
  std::shared_ptr<detail::SlotEntry> entry_;
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t capacity);
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;
  ~ConnectionSlots();

  // `wanted`, lowered so that it leaves `reserved` descriptors of the process's limit
  // (RLIMIT_NOFILE, soft) to everything else; at least 1.
  static std::size_t fitted_capacity(std::size_t wanted, std::size_t reserved);

  // A slot for a new connection, which starts idle; none when every slot is busy.
  std::optional<ConnectionSlot> admit();
  // Slots held now.
  std::size_t open() const;
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::shared_ptr<detail::SlotTable> table_;
};

}  // namespace http
