#include "proxy/serve_ctx.hpp"

namespace proxy {

mcpkit::StreamableHttpServerConfig endpoint_config(bool allow_any_host, rt::CancelToken cancel,
                                                   std::shared_ptr<mcpkit::SessionLimit> sessions) {
  mcpkit::StreamableHttpServerConfig config;
  if (allow_any_host) config.allowed_hosts.clear();
  // A page in a browser sends an Origin; a name it rebinds to this machine must not let it
  // reach the servers behind the proxy, whatever the Host rule. Other clients send none.
  config.allowed_origin_hosts = {"localhost", "127.0.0.1", "::1"};
  config.sessions = std::move(sessions);
  config.cancel = std::move(cancel);
  return config;
}

mcpkit::StreamableHttpService ServeCtx::service_for(const EndpointKey& key) {
  auto map = services.lock();
  if (auto it = map->find(key); it != map->end()) return it->second;
  auto factory = [key, maker = maker, state = state, manager = manager]() { return maker(key, state, manager); };
  mcpkit::StreamableHttpService service(state.inner()->executor, endpoint_config(allow_any_host, cancel, sessions),
                                        std::move(factory));
  map->emplace(key, service);
  return service;
}

}  // namespace proxy
