#pragma once
// The one application state handed to every command that reads or changes state.
// Lock order: `data` first, then `store` inside it; the secrets vault is never taken
// while either is held. A lock whose holder threw stays poisoned (rt::PoisonedLock).

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "mcp/manager.hpp"
#include "oauth/flows.hpp"
#include "proxy/proxy_state.hpp"
#include "rt/guarded.hpp"
#include "secrets/secrets_store.hpp"
#include "store/app_data.hpp"
#include "store/store.hpp"

namespace commands {

struct AppState {
  AppState(store::Store s, store::AppData d, secrets::SecretsStore v, mcp::McpManager m)
      : store(std::move(s)),
        data(std::move(d)),
        secrets(std::move(v)),
        mcp(std::move(m)),
        proxy(mcp.executor(), mcp.blocking_executor()) {}

  rt::Guarded<store::Store> store;
  rt::Guarded<store::AppData> data;
  rt::Guarded<secrets::SecretsStore> secrets;
  mcp::McpManager mcp;
  oauth::OAuthFlows oauth;
  proxy::ProxyState proxy;
  // Flow ids of the sign-ins a server save is using right now (see FlowClaim).
  rt::Guarded<std::set<std::string>> held_flows;
  // Numbers of the reads the proxy's tables come from, each taken under the lock of what
  // was read (`data`, `secrets`), so they follow the order of the reads; the proxy drops an
  // install from an older read than the one in place.
  std::atomic<std::uint64_t> server_list_reads{0};
  std::atomic<std::uint64_t> vault_reads{0};
};

// A command's outcome: its value, or the one text the front end shows.
template <class T>
using CommandResult = rt::Result<T, std::string>;

}  // namespace commands
