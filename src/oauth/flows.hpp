#pragma once
// The sign-ins in progress and their outcomes, by flow id, until the credentials are
// taken, the sign-in is cancelled, or its grace time ran out.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "http/client.hpp"
#include "rt/async_mutex.hpp"
#include "rt/result.hpp"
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

// The limits of a sign-in; tests shorten them.
struct FlowSettings {
  std::chrono::milliseconds browser_wait{std::chrono::seconds(300)};
  std::chrono::milliseconds exchange_limit{std::chrono::seconds(30)};
  // How long a finished sign-in's outcome can still be collected.
  std::chrono::milliseconds done_grace{std::chrono::seconds(600)};
  // Each discovery, registration and token request.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  http::ClientOptions http;
};

// A sign-in that has started: its id and the address the browser is sent to.
struct StartedFlow {
  std::string flow_id;
  std::string auth_url;
};

// A cheap handle: copies share one registry, which lives as long as the last handle
// (sign-in tasks keep one).
class OAuthFlows {
 public:
  struct Registry {
    // Held for one map operation at a time, never across a network wait or a timer.
    rt::AsyncMutex mutex;
    std::map<std::string, FlowSlot> flows;  // under mutex
    // Set before the first sign-in starts; read only afterwards.
    FlowSettings settings;
  };

  // Prepares a sign-in for the MCP server at `server_url`: a loopback listener for the
  // browser's return, discovery of the authorization server, client registration and
  // the authorization URL. Only then is the flow registered and its task started; any
  // failure leaves nothing behind.
  boost::asio::awaitable<rt::Result<StartedFlow, std::string>> start(std::string server_url) const;

  // A copy of the flow's slot, read under the registry's lock; none for an unknown id.
  boost::asio::awaitable<std::optional<FlowSlot>> peek(std::string flow_id) const;

  // Removes the flow and stops its task if it still runs, returning once it has ended (its
  // callback address closed); unknown ids are a no-op.
  boost::asio::awaitable<void> cancel(std::string flow_id) const;

  Registry& registry() const { return *registry_; }
  std::shared_ptr<Registry> shared_registry() const { return registry_; }

 private:
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace oauth
