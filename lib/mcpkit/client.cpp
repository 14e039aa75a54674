#include "mcpkit/client.hpp"

#include "jsonio/checked_walk.hpp"

namespace mcpkit {

using boost::asio::awaitable;

namespace {

// A result that must be an object holding an array under `key`.
RequestOutcome expect_list(RequestOutcome r, const std::string& key) {
  if (!r) return r;
  if (!r->is_object() || !r->contains(key) || !(*r)[key].is_array()) return rt::err(RequestError::unexpected());
  return r;
}

RequestOutcome expect_object(RequestOutcome r) {
  if (r && !r->is_object()) return rt::err(RequestError::unexpected());
  return r;
}

enum class Expect { Object, List };

// A free coroutine holding its own copy of the peer, so that a temporary ClientPeer may
// go before the request ends.
awaitable<RequestOutcome> checked(Peer peer, std::string method, std::optional<json> params, Expect expect,
                                  std::string key, RawMembers raw = {}) {
  auto r = co_await peer.request(std::move(method), std::move(params), std::move(raw));
  co_return expect == Expect::List ? expect_list(std::move(r), key) : expect_object(std::move(r));
}

// Reads the items of the array at `p` into `items`, each walked once; returns past it.
const char* list_items(const char* p, const char* end, std::vector<ListItemText>& items) {
  ++p;
  for (;;) {
    p = jsonio::skip_blank(p, end);
    if (p == end) return p;
    if (*p == ']') return p + 1;
    if (*p == ',') p = jsonio::skip_blank(p + 1, end);
    const char* start = p;
    ListItemText item;
    if (*p == '{') {
      p = jsonio::walk_members(p, end, [&](std::string_view name, std::string_view value) {
        if (jsonio::string_reads_as(name, "name")) item.name = value;  // the last one counts
      });
    } else {
      p = jsonio::value_end(p, end);
    }
    item.text = std::string_view(start, static_cast<std::size_t>(p - start));
    items.push_back(item);
  }
}

awaitable<ListPageOutcome> list_page_text_on(Peer peer, std::string method, std::string key,
                                             std::optional<std::string> cursor) {
  std::optional<json> params;
  if (cursor) params = json::object({{"cursor", *cursor}});
  auto r = co_await peer.request_text(std::move(method), std::move(params));
  if (!r) co_return rt::err(std::move(r).error());
  ListPageText page{std::move(*r), {}, {}};
  const std::string_view text = page.page.text();
  if (text.front() != '{') co_return rt::err(RequestError::unexpected());
  // The page is walked once: each item as it comes, its name found on the way. Of a key
  // given twice the last one counts, as in the built value.
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size();
  bool listed = false;
  for (;;) {
    p = jsonio::skip_blank(p, end);
    if (p == end || *p == '}') break;
    if (*p == ',') p = jsonio::skip_blank(p + 1, end);
    const char* key_end = jsonio::value_end(p, end);
    const std::string_view name(p, static_cast<std::size_t>(key_end - p));
    p = jsonio::skip_blank(jsonio::skip_blank(key_end, end) + 1, end);  // past the colon
    const char* value_start = p;
    const bool is_list = jsonio::string_reads_as(name, key);
    if (is_list && *p == '[') {
      listed = true;
      page.items.clear();
      p = list_items(p, end, page.items);
      continue;
    }
    p = jsonio::value_end(p, end);
    if (is_list) listed = false;  // the last one is no list
    else if (jsonio::string_reads_as(name, "nextCursor")) page.next_cursor = {value_start, static_cast<std::size_t>(p - value_start)};
  }
  if (!listed) co_return rt::err(RequestError::unexpected());
  co_return page;
}

awaitable<rt::Result<void, RequestError>> ping_on(Peer peer, std::optional<std::chrono::milliseconds> timeout) {
  auto r = co_await peer.request("ping", std::nullopt, timeout);
  if (!r) co_return rt::err(std::move(r).error());
  co_return rt::Result<void, RequestError>{};
}

}  // namespace

awaitable<rt::Result<void, RequestError>> ClientPeer::ping(std::optional<std::chrono::milliseconds> timeout) const {
  return ping_on(*this, timeout);
}

awaitable<RequestOutcome> ClientPeer::list_page(std::string method, std::string key,
                                                std::optional<std::string> cursor) const {
  std::optional<json> params;
  if (cursor) params = json::object({{"cursor", *cursor}});
  return checked(*this, std::move(method), std::move(params), Expect::List, std::move(key));
}

awaitable<ListPageOutcome> ClientPeer::list_page_text(std::string method, std::string key,
                                                      std::optional<std::string> cursor) const {
  return list_page_text_on(*this, std::move(method), std::move(key), std::move(cursor));
}

awaitable<RequestOutcome> ClientPeer::call_tool(json params) const {
  return checked(*this, "tools/call", std::move(params), Expect::Object, "");
}

awaitable<RequestOutcome> ClientPeer::get_prompt(json params, RawMembers raw) const {
  return checked(*this, "prompts/get", std::move(params), Expect::List, "messages", std::move(raw));
}

awaitable<RequestOutcome> ClientPeer::read_resource(json params) const {
  return checked(*this, "resources/read", std::move(params), Expect::List, "contents");
}

awaitable<RequestOutcome> ClientPeer::subscribe(std::string uri) const {
  return checked(*this, "resources/subscribe", json::object({{"uri", std::move(uri)}}), Expect::Object, "");
}

awaitable<RequestOutcome> ClientPeer::unsubscribe(std::string uri) const {
  return checked(*this, "resources/unsubscribe", json::object({{"uri", std::move(uri)}}), Expect::Object, "");
}

awaitable<RequestOutcome> ClientPeer::complete(json params) const {
  return checked(*this, "completion/complete", std::move(params), Expect::Object, "");
}

awaitable<RequestOutcome> ClientPeer::set_level(std::string level) const {
  return checked(*this, "logging/setLevel", json::object({{"level", std::move(level)}}), Expect::Object, "");
}

namespace {
awaitable<void> close_session(std::shared_ptr<Session> s) { co_await s->close(); }
}  // namespace

awaitable<void> RunningService::cancel() const { return close_session(peer_.session()); }

awaitable<rt::Result<RunningService, std::string>> serve_client(boost::asio::any_io_executor executor,
                                                                std::unique_ptr<Connection> connection,
                                                                std::shared_ptr<Handler> handler,
                                                                json initialize_params) {
  if (!handler) handler = std::make_shared<Handler>();
  // Closes the connection when the handshake does not reach the session.
  struct CloseOnExit {
    std::unique_ptr<Connection>& c;
    ~CloseOnExit() {
      if (c) {
        // Best effort without waiting: transports release their resources when destroyed.
        c.reset();
      }
    }
  } guard{connection};

  const RequestId init_id(std::int64_t{0});
  // Messages are named before being awaited on (the awaiting rule in rt/runtime.hpp).
  Message init = Request{init_id, "initialize", std::move(initialize_params)};
  auto sent = co_await connection->write(init);
  if (!sent) co_return rt::err("send initialize request: " + sent.error());

  json result;
  for (;;) {
    auto m = co_await connection->read();
    if (!m) {
      // A transport that knows why it ended says so: a refused connection or an HTTP
      // error status is more use to the user than "closed".
      if (auto why = connection->end_reason()) co_return rt::err(std::move(*why));
      co_return rt::err(std::string("connection closed: initialize response"));
    }
    if (auto* r = std::get_if<Response>(&*m)) {
      if (r->id != init_id) continue;
      if (!r->result.is_object()) co_return rt::err(std::string("expect initialize result, but received something else"));
      result = std::move(r->result);
      break;
    }
    if (auto* e = std::get_if<ErrorResponse>(&*m)) {
      if (e->id && *e->id != init_id) continue;
      co_return rt::err("initialize refused: " + e->error.display());
    }
    if (auto* n = std::get_if<Notification>(&*m); n && n->method == "notifications/message") {
      try {
        Peer none;
        co_await handler->handle_notification(*n, none);
      } catch (const boost::system::system_error& ex) {
        if (ex.code() == boost::asio::error::operation_aborted) throw;
      } catch (const std::exception&) {
      }
    }
    // A ping or any other message before the answer is dropped unanswered.
  }
  Message initialized_note = Notification{"notifications/initialized", std::nullopt};
  auto initialized = co_await connection->write(initialized_note);
  if (!initialized) co_return rt::err("send initialized notification: " + initialized.error());
  auto session = Session::start(std::move(executor), std::move(connection), std::move(handler), 1);
  co_return RunningService(ClientPeer(Peer(std::move(session))), std::move(result));
}

}  // namespace mcpkit
