#pragma once
// The page's own commands: found by exact name, arguments read in table order, short
// bodies run on the calling (main) thread, bodies that wait on a server, the proxy or a
// sign-in run as tasks on the shared runtime and answer when they end.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/event_order.hpp"
#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "shell/invocation.hpp"

namespace app {

struct DispatchContext {
  // Shared with every task started here, so a task never outlives what it touches.
  std::shared_ptr<commands::AppState> state;
  std::shared_ptr<commands::AppHandle> app;
  boost::asio::any_io_executor executor;  // the shared runtime
  // When set, a waiting command's answer goes to the page only after the connection
  // events sent before it.
  std::shared_ptr<EventOrder> order;
};

// false: no command has that name (the shell then answers "Command {name} not found").
// true: the call has been answered, or will be by the task started for it.
// The call's argument object is moved into the task of a waiting command.
bool dispatch_command(const DispatchContext& ctx, shell::Invocation& call);

// The answer of a waiting command whose task the runtime dropped when it stopped.
inline constexpr const char* kClosingText = shell::Reply::kDroppedText;

}  // namespace app
