#pragma once
// The sign-ins in progress and their outcomes, by flow id, until the credentials are
// taken, the sign-in is cancelled, or its grace time ran out.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "rt/async_mutex.hpp"
#include "rt/spawn.hpp"
#include "secrets/bundle.hpp"

namespace oauth {

struct FlowSlot {
  // Running; the handle is absent only between registering the flow and starting its task.
  struct Pending {
    std::optional<rt::AbortHandle> task;
  };
  // Ended without credentials; the text is shown to the user as it is.
  struct Failed {
    std::string message;
  };
  struct Done {
    secrets::OAuthCreds creds;
  };
  std::variant<Pending, Failed, Done> state;
};

// A cheap handle: copies share one registry, which lives as long as the last handle
// (sign-in tasks keep one).
class OAuthFlows {
 public:
  struct Registry {
    // Held for one map operation at a time, never across a network wait or a timer.
    rt::AsyncMutex mutex;
    std::map<std::string, FlowSlot> flows;  // under mutex
  };

  // Removes the flow and stops its task if it still runs; unknown ids are a no-op.
  boost::asio::awaitable<void> cancel(std::string flow_id) const;

  Registry& registry() const { return *registry_; }
  std::shared_ptr<Registry> shared_registry() const { return registry_; }

 private:
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace oauth
