#include "commands/item_commands.hpp"

#include "catalog/catalog.hpp"
#include "commands/args_json.hpp"
#include "telemetry/posthog.hpp"

namespace commands {

using boost::asio::awaitable;
using mcpkit::json;

awaitable<CommandResult<json>> tool_call(AppState& state, std::string id, std::string tool, std::string args_json,
                                         std::string run_token) {
  auto args = read_args_json(args_json);
  if (!args) co_return rt::err(std::move(args).error());
  auto r = co_await state.mcp.call_tool(std::move(id), std::move(tool), std::move(*args), std::move(run_token));
  if (!r) co_return rt::err(r.error().display());
  telemetry::posthog::capture("tool_run", json::object());
  co_return std::move(*r);
}

awaitable<void> run_cancel(AppState& state, std::string run_token) { co_await state.mcp.cancel_run(std::move(run_token)); }

awaitable<CommandResult<json>> prompt_get(AppState& state, std::string id, std::string name, std::string args_json) {
  auto args = read_args_json(args_json);
  if (!args) co_return rt::err(std::move(args).error());
  auto r = co_await catalog::get_server_prompt(state.mcp, std::move(id), std::move(name), std::move(*args));
  if (!r) co_return rt::err(r.error().display());
  co_return std::move(*r);
}

awaitable<CommandResult<json>> resource_read(AppState& state, std::string id, std::string uri) {
  auto r = co_await state.mcp.read_resource(std::move(id), std::move(uri));
  if (!r) co_return rt::err(r.error().display());
  co_return std::move(*r);
}

}  // namespace commands
