#include "commands/catalog.hpp"

#include "catalog/catalog.hpp"

namespace commands {

boost::asio::awaitable<CommandResult<jsonio::JsonText>> server_catalog(AppState& state, std::string id) {
  auto c = co_await catalog::fetch_server(state.mcp, std::move(id));
  if (!c) co_return rt::err(c.error().display());
  co_return catalog::write_json(*c);
}

}  // namespace commands
