#pragma once
// ConnectTicket: a connect's claim on its server id, so that an action taken while the
// connect is under way is not undone by it. A disconnect of the id (and with it an edit or
// a delete of the server) voids every ticket of that id taken before it; shutting the
// manager down voids them all. A voided connect stores no session and changes nothing else.
//
// Take the ticket before reading anything the connect uses (the server's record, its
// secrets): an edit saved after that is followed by its disconnect, which voids it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mcp/mcp_error.hpp"
#include "rt/guarded.hpp"

namespace mcp {

struct ManagerInner;

// What the manager keeps of the connects under way: per server id, the generation they
// were taken in and how many there are (an id without any has no entry).
struct ConnectGate {
  struct Claims {
    std::uint64_t generation = 0;
    std::uint32_t holders = 0;
  };
  std::map<std::string, Claims> by_id;
  bool shut_down = false;
};

// Failure texts of a connect that may not store its session.
inline constexpr const char* kConnectVoided = "the server was disconnected or changed while connecting";
inline constexpr const char* kManagerShutDown = "the connection manager has shut down";

class ConnectTicket {
 public:
  enum class State { Current, Voided, ShutDown };

  ConnectTicket(std::shared_ptr<ManagerInner> inner, std::string server_id);
  ConnectTicket(ConnectTicket&& other) noexcept;
  ConnectTicket& operator=(ConnectTicket&&) = delete;
  ConnectTicket(const ConnectTicket&) = delete;
  ConnectTicket& operator=(const ConnectTicket&) = delete;
  ~ConnectTicket();

  // Read under the gate's lock; the manager checks it again, under its connections lock,
  // in the step that stores the session.
  State state() const;
  // Runs `f` if the ticket is current, under the gate's lock, so that no disconnect voids
  // it meanwhile: what `f` reports (a status event) comes before anything the voiding
  // action reports afterwards. True if it ran. `f` must not call into the manager.
  bool while_current(const std::function<void()>& f) const;
  // Why a connect holding this ticket may not store its session now: kConnectVoided or
  // kManagerShutDown as McpError::Transport; nothing while it is current.
  std::optional<McpError> refusal() const;
  const std::string& server_id() const { return server_id_; }

 private:
  std::shared_ptr<ManagerInner> inner_;  // empty once moved from
  std::string server_id_;
  std::uint64_t generation_ = 0;
};

}  // namespace mcp
