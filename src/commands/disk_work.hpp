#pragma once
// The disk work of the asynchronous commands (saving the state file, reading and writing
// the vault) runs on the runtime's blocking pool: a slow disk then holds none of the
// workers that stdio readers and health pings need. The job takes the locks it needs and
// releases them before it returns, so no lock is held across the wait for it.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "rt/runtime.hpp"

namespace commands {

// Await it as the rule at the top of rt/runtime.hpp says: name the job first.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_disk(AppState& state, F job) {
  return rt::run_blocking_on(state.mcp.blocking_executor(), std::move(job));
}

}  // namespace commands
