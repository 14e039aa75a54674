#pragma once
// The client role: the initialize handshake, then a running session whose peer offers
// typed requests that keep the server's raw JSON results.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/session.hpp"

namespace mcpkit {

// One page of a list kept as the server's text: its items and its "nextCursor" value (empty
// when absent) are spans of `page`, which holds the text.
struct ListItemText {
  std::string_view text;
  // The value of its "name" member (the last one, as a reader keeps it); empty when the
  // item is no object or has none.
  std::string_view name;
};
struct ListPageText {
  RawJson page;
  std::vector<ListItemText> items;
  std::string_view next_cursor;
};
using ListPageOutcome = rt::Result<ListPageText, RequestError>;

// The client side's handle to a server, with the requests a client sends.
class ClientPeer : public Peer {
 public:
  ClientPeer() = default;
  explicit ClientPeer(Peer p) : Peer(std::move(p)) {}

  boost::asio::awaitable<rt::Result<void, RequestError>> ping(std::optional<std::chrono::milliseconds> timeout) const;
  // One page of "tools/list", "prompts/list", "resources/list" or "resources/templates/list";
  // a result without the list under `key` is "Unexpected response type".
  boost::asio::awaitable<RequestOutcome> list_page(std::string method, std::string key,
                                                   std::optional<std::string> cursor) const;
  // The same page kept as text, under the same rule, for a caller that passes its items on.
  boost::asio::awaitable<ListPageOutcome> list_page_text(std::string method, std::string key,
                                                         std::optional<std::string> cursor) const;
  boost::asio::awaitable<RequestOutcome> call_tool(json params) const;
  // `raw`: members of the parameters passed on as their text.
  boost::asio::awaitable<RequestOutcome> get_prompt(json params, RawMembers raw = {}) const;
  boost::asio::awaitable<RequestOutcome> read_resource(json params) const;
  boost::asio::awaitable<RequestOutcome> subscribe(std::string uri) const;
  boost::asio::awaitable<RequestOutcome> unsubscribe(std::string uri) const;
  boost::asio::awaitable<RequestOutcome> complete(json params) const;
  boost::asio::awaitable<RequestOutcome> set_level(std::string level) const;
};

// A session after a successful handshake. Cancelling it ends the session and closes its
// connection; every copy of its peer then fails with "Transport closed".
class RunningService {
 public:
  RunningService(ClientPeer peer, json initialize_result)
      : peer_(std::move(peer)), initialize_result_(std::move(initialize_result)) {}

  const ClientPeer& peer() const { return peer_; }
  // The server's initialize result: protocol version, capabilities, serverInfo, instructions.
  const json& initialize_result() const { return initialize_result_; }
  boost::asio::awaitable<void> cancel() const;

 private:
  ClientPeer peer_;
  json initialize_result_;
};

// Runs the initialize exchange over `connection`, then starts the session with `handler`.
// Until the answer arrives a "ping" from the server goes unanswered, a logging message is
// handed to the handler and anything else is dropped. No time limit of its own: the
// caller bounds it, and cancelling the wait releases the connection.
boost::asio::awaitable<rt::Result<RunningService, std::string>> serve_client(boost::asio::any_io_executor executor,
                                                                            std::unique_ptr<Connection> connection,
                                                                            std::shared_ptr<Handler> handler,
                                                                            json initialize_params);

}  // namespace mcpkit
