/*
 * Runs accept, read, answer and close in a loop over one listener until a request yields an
 * outcome. read_request_target gathers the head, answer_callback judges the target, and respond
 * writes the page. An ordinary read or write error ends only its own connection, while a failed
 * accept ends the loop and an aborted wait throws.
 */
#include "oauth/callback_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/os_error.hpp"

namespace oauth {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Errors are values here, but a cancelled wait must still unwind the coroutine.
void throw_if_aborted(const error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace

awaitable<std::optional<std::string>> read_request_target(tcp::socket& connection) {
  std::string head;
  char chunk[kHeadChunk];
  for (;;) {
    auto [ec, n] = co_await connection.async_read_some(asio::buffer(chunk), kNoThrow);
    throw_if_aborted(ec);
    // An early end is no failure: what arrived is parsed, and an empty head then gives no target.
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    head.append(chunk, n);
    if (head_complete(head)) break;
  }
  co_return request_target(head);
}

awaitable<void> respond(tcp::socket& connection, std::string_view status, std::string_view body) {
  const std::string text = response_text(status, body);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto [ec, n] = co_await connection.async_write_some(asio::buffer(rest.data(), rest.size()), kNoThrow);
    throw_if_aborted(ec);
    if (ec || n == 0) break;
    // A write may take only part of the text, so the view moves past the n bytes sent.
    rest.remove_prefix(n);
  }
  error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<rt::Result<CallbackCode, std::string>> handle_callbacks(tcp::acceptor& listener, std::string expected_state) {
  for (;;) {
    auto [ec, connection] = co_await listener.async_accept(kNoThrow);
    throw_if_aborted(ec);
    if (ec) co_return rt::err("loopback accept failed: " + rt::os_error_text(ec));

    std::optional<std::string> target = co_await read_request_target(connection);
    if (!target) continue;  // closed unanswered as the socket goes
    CallbackAnswer answer = answer_callback(*target, expected_state);
    co_await respond(connection, answer.status, answer.body);
    error_code ignored;
    connection.close(ignored);
    // The outcome is returned only after its page was written or failed to go out; a 404 or
    // retryable rejection has none, so the next connection is accepted.
    if (answer.outcome) co_return std::move(*answer.outcome);
  }
}

}  // namespace oauth
