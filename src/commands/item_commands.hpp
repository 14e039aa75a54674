#pragma once
// Acting on one catalog item of a connected server: running a tool (and cancelling the
// run by its token), rendering a prompt, reading a resource. Each answers with the
// server's result object, its keys sorted at every depth.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "mcpkit/message.hpp"

namespace commands {

// `run_token` is the run's progress token: its progress reaches the front end as
// "server-progress", and run_cancel with it stops the run. A finished run, "isError"
// results included, counts as a "tool_run" usage event.
boost::asio::awaitable<CommandResult<mcpkit::json>> tool_call(AppState& state, std::string id, std::string tool,
                                                              std::string args_json, std::string run_token);
// Never fails; a token without a run does nothing.
boost::asio::awaitable<void> run_cancel(AppState& state, std::string run_token);
boost::asio::awaitable<CommandResult<mcpkit::json>> prompt_get(AppState& state, std::string id, std::string name,
                                                               std::string args_json);
boost::asio::awaitable<CommandResult<mcpkit::json>> resource_read(AppState& state, std::string id, std::string uri);

}  // namespace commands
