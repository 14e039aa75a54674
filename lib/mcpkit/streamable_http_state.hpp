#pragma once
// Inside the Streamable HTTP transport: the state its tasks share, the request headers,
// and the steps that the transport's files call on one another. Not part of the
// interface; streamable_http.hpp is.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcpkit/streamable_http.hpp"
#include "rt/async_mutex.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"

namespace mcpkit {

namespace streamable {

using Done = rt::Result<void, std::string>;

// A notification or response waiting for its POST; `done`, when set, gets the outcome.
struct Outbound {
  Message message;
  rt::Sender<Done> done;
};

constexpr std::size_t kJsonBodyLimit = 64 * 1024 * 1024;
constexpr std::size_t kErrorBodyPreview = 300;

std::string media_type(const http::Response& r);
std::string status_text(unsigned status);
const RequestId* request_id(const Message& m);
std::optional<RequestId> answered_id(const Message& m);
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

}  // namespace streamable

struct StreamableHttpTransport::State : std::enable_shared_from_this<State> {
  State(boost::asio::any_io_executor ex, std::shared_ptr<http::Client> c, StreamableHttpConfig cfg)
      : executor(std::move(ex)), client(std::move(c)), config(std::move(cfg)) {
    auto [tx, rx] = rt::unbounded_channel<Message>();
    inbox_tx = std::move(tx);
    inbox_rx = std::move(rx);
    auto [out_tx, out_rx] = rt::unbounded_channel<streamable::Outbound>();
    outbox_tx = std::move(out_tx);
    outbox_rx = std::move(out_rx);
  }

  boost::asio::any_io_executor executor;
  std::shared_ptr<http::Client> client;
  StreamableHttpConfig config;
  rt::Sender<Message> inbox_tx;
  rt::Receiver<Message> inbox_rx;  // read() only
  rt::Sender<streamable::Outbound> outbox_tx;
  rt::Receiver<streamable::Outbound> outbox_rx;  // the poster only
  rt::AsyncMutex renew_mutex;       // one new session at a time

  mutable std::mutex mutex;
  std::optional<std::string> session;
  std::optional<std::string> protocol_version;
  std::optional<Message> initialize;  // kept to start a new session after a 404
  RequestFailure failure;
  std::optional<std::string> ended_because;
  bool closed = false;
  // Counts the GET streams started: one per session, an older one stops by itself.
  std::uint64_t listen_generation = 0;
  std::vector<rt::AbortHandle> tasks;
  // The exchanges of requests still running, by id, for abandon(); also among `tasks`.
  std::map<RequestId, rt::AbortHandle> requests;

  std::uint64_t listening_generation() const {
    std::lock_guard lock(mutex);
    return listen_generation;
  }
  void start_listening();

  void spawn(std::function<boost::asio::awaitable<void>()> body) {
    std::lock_guard lock(mutex);
    if (closed) return;
    std::erase_if(tasks, [](const rt::AbortHandle& h) { return h.is_finished(); });
    tasks.push_back(rt::spawn(executor, std::move(body)));
  }

  // As spawn(), for the exchange of request `id`.
  void spawn_request(const RequestId& id, std::function<boost::asio::awaitable<void>()> body) {
    std::lock_guard lock(mutex);
    if (closed) return;
    auto finished = [](const auto& h) { return h.is_finished(); };
    std::erase_if(tasks, finished);
    std::erase_if(requests, [&](const auto& entry) { return finished(entry.second); });
    // Started on this thread once the writer's turn ends: the writer only queues the
    // exchange and goes back to its queue.
    rt::AbortHandle task = rt::spawn(executor, std::move(body), rt::Start::after_caller);
    tasks.push_back(task);
    requests.insert_or_assign(id, std::move(task));
  }

  std::optional<std::string> current_session() const {
    std::lock_guard lock(mutex);
    return session;
  }

  // The transport's own headers first; configured ones cannot replace them.
  http::Request build(std::string method, std::optional<std::string> body, const std::optional<std::string>& sid,
                      const char* accept) const {
    http::Request req;
    req.method = std::move(method);
    req.url = config.url;
    req.headers.push_back({"Accept", accept});
    if (body) {
      req.headers.push_back({"Content-Type", "application/json"});
      req.body = std::move(*body);
    }
    std::optional<std::string> version;
    {
      std::lock_guard lock(mutex);
      version = protocol_version;
    }
    if (sid) req.headers.push_back({"Mcp-Session-Id", *sid});
    if (version) req.headers.push_back({"MCP-Protocol-Version", *version});
    for (const auto& h : config.headers) req.headers.push_back(h);
    req.secret_headers = config.secret_headers;
    return req;
  }

  // Hands a server message to read(); notes the protocol version the server chose.
  void deliver(Message m) {
    if (auto* r = std::get_if<Response>(&m)) {
      std::lock_guard lock(mutex);
      const auto* init = initialize ? std::get_if<Request>(&*initialize) : nullptr;
      if (init && init->id == r->id && !protocol_version && r->result.is_object()) {
        auto v = r->result.find("protocolVersion");
        if (v != r->result.end() && v->is_string()) protocol_version = v->get<std::string>();
      }
    }
    // The reader may go on inside this call, on this thread: the caller holds no lock and
    // is done with the message, and the answer's waiter resumes here too instead of on a
    // thread woken for it.
    inbox_tx.send(std::move(m), rt::Wake::here);
  }

  void fail_request(const RequestId& id, std::string reason) {
    RequestFailure report;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      report = failure;
      if (!report) ended_because = reason;
    }
    // Before a session listens there is no one to tell but the reader: end the
    // connection with the reason, which the handshake reports.
    if (report) report(id, std::move(reason));
    else inbox_tx.close();
  }
};

namespace streamable {

using StatePtr = std::shared_ptr<StreamableHttpTransport::State>;

// A failed status as one text, with the start of the body for the user to read.
boost::asio::awaitable<std::string> status_failure(std::unique_ptr<http::Response> r);

// Where a stream got to, kept across reconnections: each connection gets a parser of
// its own, so a line cut off by a dropped connection is not glued to the next stream.
struct StreamCursor {
  std::string last_event_id;
  std::optional<std::chrono::milliseconds> retry;

  // The server's retry time, within reason: a value of days would park the stream.
  std::chrono::milliseconds wait(std::chrono::milliseconds fallback) const {
    constexpr std::chrono::milliseconds kLongest{std::chrono::minutes(10)};
    return std::min(retry.value_or(fallback), kLongest);
  }
};

// Reads SSE events off `response`, delivering every message, until the stream ends.
// True when the answer to `awaited` was among them.
boost::asio::awaitable<rt::Result<bool, std::string>> read_events(StatePtr s, std::unique_ptr<http::Response> response,
                                                                  StreamCursor& cursor, std::optional<RequestId> awaited,
                                                                  std::optional<RequestId> swallow);
boost::asio::awaitable<Done> take_answer(StatePtr s, std::unique_ptr<http::Response> r, const Message& sent,
                                         std::optional<RequestId> swallow);
boost::asio::awaitable<Done> post(StatePtr s, const Message& message, bool may_renew, std::optional<RequestId> swallow);
boost::asio::awaitable<void> post_request(StatePtr s, Message message);
// Posts what is no request and waits for the server to take it, at most accept_limit
// ("operation timed out" after that): a server that never answers, or answers with a
// stream that never ends, holds it no longer.
boost::asio::awaitable<Done> post_bounded(StatePtr s, const Message& message, bool may_renew);
// The task that posts notifications and responses one at a time, in the order written.
boost::asio::awaitable<void> post_in_order(StatePtr s);
// After a 404 on `stale`: the server forgot the session. Starts a new one with the
// initialize request we sent first (its answer stays here), unless another request
// already did.
boost::asio::awaitable<Done> renew_session(StatePtr s, std::optional<std::string> stale);
// Ends the session on the server; bounded, and its outcome does not matter.
boost::asio::awaitable<void> end_session(StatePtr s, std::string sid);

}  // namespace streamable

}  // namespace mcpkit
