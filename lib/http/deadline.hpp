#pragma once
// Waits bounded by a deadline and ended early by the awaiting coroutine's cancellation,
// shared by the client's connections and the server.

#include <cstddef>
#include <string_view>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace http::detail {

struct IoResult {
  boost::system::error_code ec;  // asio::error::timed_out when the deadline came first
  std::size_t bytes = 0;
};

[[noreturn]] inline void throw_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

// Throws operation_aborted when the awaiting coroutine has been cancelled.
inline boost::asio::awaitable<void> throw_if_cancelled() {
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) throw_aborted();
}

// Reads what `socket` has now into `into`, without waiting: the bytes read, or would_block
// in `ec` when none is there (and then the caller waits with an operation of its own). A
// read that needs no wait takes no deadline, no timer and no trip through the scheduler.
inline std::size_t read_now(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer into,
                            boost::system::error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  if (ec) return 0;
  return socket.read_some(into, ec);
}

// Writes as much of `bytes` as the socket takes now, without waiting; how much went out.
// would_block is no failure: the caller writes the rest with an operation of its own.
inline std::size_t write_now(boost::asio::ip::tcp::socket& socket, std::string_view bytes,
                             boost::system::error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  std::size_t done = 0;
  while (!ec && done < bytes.size()) {
    done += socket.write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done), ec);
  }
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) ec.clear();
  return done;
}

inline bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// Runs `op`, a deferred operation whose first result is an error code, until it completes
// or `deadline` passes, whichever comes first; the loser is cancelled and waited for, so
// nothing outlives the call. The operation and the timer complete on the awaiting
// coroutine's executor, which keeps the cancellation between them on one strand.
template <class Op>
boost::asio::awaitable<IoResult> before(boost::asio::steady_timer& deadline, boost::asio::any_io_executor ex,
                                        Op op) {
  namespace asio = boost::asio;
  auto wait = deadline.async_wait(asio::bind_executor(ex, asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(op), std::move(wait));
  auto both = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto done = co_await std::move(both);

  constexpr std::size_t kResults = std::tuple_size_v<decltype(done)>;
  const auto& order = std::get<0>(done);
  boost::system::error_code ec = std::get<1>(done);
  std::size_t bytes = 0;
  if constexpr (kResults == 4) bytes = std::get<2>(done);
  boost::system::error_code timer_ec = std::get<kResults - 1>(done);

  co_await throw_if_cancelled();
  IoResult result{ec, bytes};
  if (order[0] == 1 && !timer_ec) result = IoResult{asio::error::timed_out, 0};
  else if (ec == asio::error::operation_aborted) throw_aborted();
  co_return result;
}

}  // namespace http::detail
