#include "mcp/connect_ticket.hpp"

#include "mcp/manager_inner.hpp"

namespace mcp {

ConnectTicket::ConnectTicket(std::shared_ptr<ManagerInner> inner, std::string server_id)
    : inner_(std::move(inner)), server_id_(std::move(server_id)) {
  auto gate = inner_->gate.lock();
  auto& claims = gate->by_id[server_id_];
  ++claims.holders;
  generation_ = claims.generation;
}

ConnectTicket::ConnectTicket(ConnectTicket&& other) noexcept
    : inner_(std::move(other.inner_)), server_id_(std::move(other.server_id_)), generation_(other.generation_) {}

ConnectTicket::~ConnectTicket() {
  if (!inner_) return;
  // A destructor must not throw: a poisoned gate keeps the entry, which voids nothing.
  try {
    auto gate = inner_->gate.lock();
    auto it = gate->by_id.find(server_id_);
    if (it != gate->by_id.end() && --it->second.holders == 0) gate->by_id.erase(it);
  } catch (const rt::PoisonedLock&) {
  }
}

namespace {

ConnectTicket::State state_in(const ConnectGate& gate, const std::string& id, std::uint64_t generation) {
  if (gate.shut_down) return ConnectTicket::State::ShutDown;
  auto it = gate.by_id.find(id);
  // The entry lives while a ticket holds it.
  if (it == gate.by_id.end() || it->second.generation != generation) return ConnectTicket::State::Voided;
  return ConnectTicket::State::Current;
}

}  // namespace

ConnectTicket::State ConnectTicket::state() const {
  auto gate = inner_->gate.lock();
  return state_in(*gate, server_id_, generation_);
}

bool ConnectTicket::while_current(const std::function<void()>& f) const {
  auto gate = inner_->gate.lock();
  if (state_in(*gate, server_id_, generation_) != State::Current) return false;
  f();
  return true;
}

std::optional<McpError> ConnectTicket::refusal() const {
  switch (state()) {
    case State::Current:
      return std::nullopt;
    case State::Voided:
      return McpError::transport(kConnectVoided);
    case State::ShutDown:
      return McpError::transport(kManagerShutDown);
  }
  return std::nullopt;
}

void ManagerInner::void_connects(const std::string& server_id) {
  auto g = gate.lock();
  if (auto it = g->by_id.find(server_id); it != g->by_id.end()) ++it->second.generation;
}

}  // namespace mcp
