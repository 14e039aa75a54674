#pragma once
// The loopback responder behind the redirect URI "http://127.0.0.1:{port}/callback": it
// serves one sign-in's bound listener, answers every browser request with a short HTML
// page and "Connection: close", and hands the sign-in the authorization code or the
// failure that ends it. Only the request head is read, and of it only the target.
//
// Connections are served one after another, each to its end. Cancelling the coroutine
// (the sign-in's time limit, or its cancel) drops a connection in progress unanswered.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "oauth/callback_request.hpp"
#include "rt/result.hpp"

namespace oauth {

// Serves `listener` until a callback carries `expected_state`: with a code, the success
// page goes out and the code comes back; with an error, the failure page goes out and the
// provider's message comes back as the failure. Everything else is answered (or, without
// a readable target, just closed) and waiting goes on. A failed accept ends it with
// "loopback accept failed: {system error}".
boost::asio::awaitable<rt::Result<CallbackCode, std::string>> handle_callbacks(boost::asio::ip::tcp::acceptor& listener,
                                                                               std::string expected_state);

// Reads the head of the connection's request (see kHeadChunk, kHeadLimit) and returns its
// target. None when reading fails or the head has none.
boost::asio::awaitable<std::optional<std::string>> read_request_target(boost::asio::ip::tcp::socket& connection);

// Writes response_text(status, body) as far as the peer takes it, then shuts the sending
// side down; errors are ignored.
boost::asio::awaitable<void> respond(boost::asio::ip::tcp::socket& connection, std::string_view status,
                                     std::string_view body);

}  // namespace oauth
