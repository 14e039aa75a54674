#pragma once
// The sign-ins in progress and their outcomes, by flow id, until the credentials are
// taken, the sign-in is cancelled, or its grace time ran out.

#include <map>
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

class OAuthFlows {
 public:
  // Removes the flow and stops its task if it still runs; unknown ids are a no-op.
  boost::asio::awaitable<void> cancel(std::string flow_id);

  // Held for one map operation at a time, never across a network wait or a timer.
  rt::AsyncMutex mutex;
  std::map<std::string, FlowSlot> flows;  // under mutex
};

}  // namespace oauth
