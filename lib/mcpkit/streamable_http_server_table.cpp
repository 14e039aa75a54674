// The sessions of one service, and the limit services share.
#include <vector>

#include "mcpkit/streamable_http_server_state.hpp"

namespace mcpkit::http_server {

bool ServiceTable::add(std::shared_ptr<SessionCore> core) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  std::string id = core->id();
  sessions_.emplace(std::move(id), std::move(core));
  return true;
}

std::shared_ptr<SessionCore> ServiceTable::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void ServiceTable::remove(const std::string& id) {
  // Declared before the lock so that it is destroyed after the unlock: a last reference then runs
  // the destructor without mutex_ held.
  std::shared_ptr<SessionCore> gone;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  gone = std::move(it->second);
  sessions_.erase(it);
}

std::size_t ServiceTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void ServiceTable::stop() {
  std::map<std::string, std::shared_ptr<SessionCore>> sessions;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap: a concurrent add() either lands in the swapped map or
    // is refused.
    stopped_ = true;
    sessions.swap(sessions_);
  }
  // Ended outside the lock: each one removes itself from the table.
  for (auto& [id, core] : sessions) core->end();
}

bool ServiceTable::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace mcpkit::http_server

namespace mcpkit {

using http_server::SessionCore;

// The second value is the idle session that gave up its place, uncounted here but not ended. With
// max_ 2, A busy and B idle, admitting C yields {true, B}; with both busy, {false, nullptr}.
std::pair<bool, std::shared_ptr<SessionCore>> SessionLimit::admit(const std::shared_ptr<SessionCore>& core) {
  std::shared_ptr<SessionCore> ended;
  std::lock_guard lock(mutex_);
  if (order_.size() >= max_) {
    // Oldest first: a flood of abandoned sessions is ended in the order it came.
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      auto candidate = it->core.lock();
      // An entry whose session is already gone gives up its place too, leaving `ended` null.
      if (candidate && !candidate->is_idle()) continue;
      // Has to precede order_.erase(it), which destroys the entry the key is read from.
      counted_.erase(it->key);
      order_.erase(it);
      ended = std::move(candidate);
      break;
    }
    if (order_.size() >= max_) return {false, nullptr};
  }
  counted_[core.get()] = order_.insert(order_.end(), Counted{core.get(), core});
  return {true, std::move(ended)};
}

// A session that admit() already displaced is not found, so releasing it does nothing.
void SessionLimit::release(const SessionCore* core) {
  std::lock_guard lock(mutex_);
  auto it = counted_.find(core);
  if (it == counted_.end()) return;
  order_.erase(it->second);
  counted_.erase(it);
}

std::size_t SessionLimit::open() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace mcpkit
