#pragma once
// The session engine shared by the client and server roles: one live JSON-RPC session
// over a Connection. It keeps the pending requests by id, runs every incoming request
// in a task of its own (a relayed request may wait minutes while pings must still be
// answered), hands notifications to the handler one by one in arrival order, and fails
// every pending and every later request with "Transport closed" once the connection ends.
// A request given up before its answer (a time-out, a cancel, a waiter that stopped
// waiting) is given up on the wire too: the connection ends its exchange and the peer gets
// "notifications/cancelled" once ("initialize" excepted, which MCP forbids cancelling).
// An incoming request whose id is still running is refused; the running one keeps it.
// The peer's "notifications/cancelled" for one of its requests aborts that request's task
// (the client role) or raises its cancellation token (the server role, IncomingCancel);
// either way no answer is sent for it.
// Outgoing messages go through one queue, written in order by a single writer task on the
// connection's strand; requests and answers do not wait for their bytes to be written.
// What waits for the handler in arrival order (the peer's notifications, and answers that
// came behind some of them) is bounded (kMaxInOrderMessages, kMaxInOrderBytes): past it a
// progress or log notification is dropped, and anything else waits while the session reads
// nothing more from the connection, so a flooding peer is held back instead of held here.
//
// Sessions are shared: a Peer is a cheap handle usable from any task and any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <variant>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcpkit/connection.hpp"
#include "mcpkit/message.hpp"
#include "mcpkit/request_error.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/awaited_answers.hpp"
#include "rt/spawn.hpp"

namespace mcpkit {

class Session;
using RequestOutcome = rt::Result<json, RequestError>;
// A result kept as the peer's checked text, for a caller that only passes it on.
using TextOutcome = rt::Result<RawJson, RequestError>;

// What a handler answers a request with: a value, or the checked text of one it only
// passes on, which is written as it is.
struct Reply {
  Reply(json v) : value(std::move(v)) {}
  Reply(RawJson t) : text(std::move(t)) {}
  json value;
  std::optional<RawJson> text;
};

// A handle to a live session, as the other side's role sees it.
class Peer {
 public:
  Peer() = default;
  explicit Peer(std::shared_ptr<Session> s) : session_(std::move(s)) {}

  // Sends a request and waits for its answer, at most `timeout` when given. Honours asio
  // cancellation: a cancelled wait gives the request up (see Session::response).
  boost::asio::awaitable<RequestOutcome> request(std::string method, std::optional<json> params,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // The same with members of the parameters passed on as their text.
  boost::asio::awaitable<RequestOutcome> request(std::string method, std::optional<json> params, RawMembers raw) const;
  // The same with the result as its text: a large one as the peer wrote it (see
  // parse_message_keeping_result), a small one written from its value.
  boost::asio::awaitable<TextOutcome> request_text(std::string method, std::optional<json> params) const;
  // The same, made for the peer's request `related` (Request::related), which its transport
  // may use to choose where the request goes; none is the same as request().
  boost::asio::awaitable<RequestOutcome> request_related(std::string method, std::optional<json> params,
                                                         std::optional<RequestId> related) const;
  boost::asio::awaitable<rt::Result<void, RequestError>> notify(std::string method, std::optional<json> params) const;

  const std::shared_ptr<Session>& session() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }

 private:
  std::shared_ptr<Session> session_;
};

// What a role does with the peer's traffic. Entry points may run concurrently for
// different messages; notifications arrive one at a time, in order. An answer to one of
// our requests is handed over only after the notifications that came before it have been
// handled (a request's progress before its result), so handle_notification must never
// wait for an answer from its own session.
class Handler {
 public:
  virtual ~Handler() = default;
  // By default "ping" gets an empty result and every other method -32601 with the
  // method name as message.
  virtual boost::asio::awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& request, Peer peer);
  // `cancelled` is raised when the peer cancels the request on a
  // session that signals cancellation (IncomingCancel::signal); the default ignores it.
  virtual boost::asio::awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& request, Peer peer,
                                                                              rt::CancelToken cancelled);
  // What the session calls, handing the request over: a role that keeps its parameters
  // takes them instead of copying them. By default the request goes to handle_request.
  // It may answer with text (Reply::text).
  virtual boost::asio::awaitable<rt::Result<Reply, ErrorObject>> take_request(Request request, Peer peer,
                                                                             rt::CancelToken cancelled);
  virtual boost::asio::awaitable<void> handle_notification(const Notification& notification, Peer peer);
};

// What the peer's "notifications/cancelled" does to the request it names.
enum class IncomingCancel {
  abort,   // its task is aborted at once (the client role: nothing of ours needs tidying)
  signal,  // its cancellation token is raised and its task runs on (the server role: the
           // operation decides, e.g. cancels upstream); no answer is sent for it either way
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts reading at once. `next_id` is the first id this side gives its requests.
  static std::shared_ptr<Session> start(boost::asio::any_io_executor executor, std::unique_ptr<Connection> connection,
                                        std::shared_ptr<Handler> handler, std::int64_t next_id = 0,
                                        IncomingCancel incoming_cancel = IncomingCancel::abort);
  ~Session();

  // Sends a request; its id is known before the answer, so it can be cancelled. Queues
  // the message without waiting for it to be written: a write that fails later fails the
  // request's answer with "Transport send error: {}".
  // `raw`: members of the parameters written as their text (Request::raw_params).
  // `keeps_text`: the answer is waited for with response_text(), not response().
  // `related`: the peer's request this one is made for (Request::related).
  boost::asio::awaitable<rt::Result<RequestId, RequestError>> send_request(
      std::string method, std::optional<json> params, RawMembers raw = {}, bool keeps_text = false,
      std::optional<RequestId> related = std::nullopt);
  // Waits for the answer of a request sent with send_request; call once per id. When the
  // time runs out, or the wait is cancelled, the request is given up: the connection ends
  // its exchange and the peer is told with "notifications/cancelled", whose reason is the
  // time-out's display text ("request timeout after {}") or absent for a cancelled wait.
  // Queues the notice without waiting for it to be written.
  boost::asio::awaitable<RequestOutcome> response(RequestId id, std::optional<std::chrono::milliseconds> timeout);
  // The same for a request sent with `keeps_text`: its result as text.
  boost::asio::awaitable<TextOutcome> response_text(RequestId id, std::optional<std::chrono::milliseconds> timeout);
  // Completes once the notification is written, with the write's outcome.
  boost::asio::awaitable<rt::Result<void, RequestError>> notify(std::string method, std::optional<json> params);
  // Fails the request's waiter at once with "task cancelled for reason {}", ends its
  // exchange and tells the peer with "notifications/cancelled", waiting until that is
  // written. An id that is no longer pending changes nothing.
  boost::asio::awaitable<void> cancel(RequestId id, std::optional<std::string> reason);
  // The first half of cancel(), callable from any thread without waiting: fails the
  // request's waiter with "task cancelled for reason {}" and ends its exchange. Returns the
  // "notifications/cancelled" the caller then sends, or nothing when the id was no longer
  // pending (its answer came first) or may not be cancelled.
  std::optional<Notification> withdraw(const RequestId& id, std::optional<std::string> reason);

  // Closes the connection and waits until reading and writing have ended; pending
  // requests fail with "Transport closed", and what is still queued is not sent. Idempotent.
  boost::asio::awaitable<void> close();
  // Completes once the connection has ended, whoever ended it.
  boost::asio::awaitable<void> wait_closed() const;
  bool is_closed() const;
  // After wait_closed(): how the peer's process ended, when the connection ran it
  // (Connection::process_exit).
  std::optional<std::string> process_exit() const;

  boost::asio::any_io_executor executor() const { return executor_; }

  // The bound of what waits for the handler in arrival order (see above), in messages and
  // in about the bytes their values hold. One message is taken whatever its size.
  static constexpr std::size_t kMaxInOrderMessages = 1024;
  static constexpr std::size_t kMaxInOrderBytes = 8 * 1024 * 1024;
  // Progress and log notifications dropped at that bound so far.
  std::uint64_t dropped_notifications() const { return dropped_notifications_.load(); }

  // A value the role keeps once for the session's life (the server role: the client's
  // "initialize" parameters). The first set() wins; true when this one was kept.
  std::optional<json> kept_params() const;
  bool keep_params(json params);

 private:
  Session(boost::asio::any_io_executor executor, std::unique_ptr<Connection> connection,
          std::shared_ptr<Handler> handler, std::int64_t next_id, IncomingCancel incoming_cancel);
  boost::asio::awaitable<void> read_loop();
  // An answer that came while notifications before it were still being handled: it is
  // handed over by the notification loop, after them.
  struct Settlement {
    RequestId id;
    RequestOutcome outcome;
  };
  using InOrder = std::variant<Notification, Settlement>;
  struct Queued {
    InOrder item;
    std::size_t bytes = 0;  // counted against kMaxInOrderBytes
  };
  boost::asio::awaitable<void> notification_loop(rt::Receiver<Queued> rx);
  // The reader's way to hand over an answer (see Handler).
  // `held_bytes`: what the answer holds beside the outcome, counted against the bound too.
  boost::asio::awaitable<void> answer_in_order(RequestId id, RequestOutcome outcome, std::size_t held_bytes = 0);
  // Whether a message of `bytes` finds no room in what waits for the handler.
  bool in_order_full(std::size_t bytes) const;
  // The reader waits here until the handler has taken enough, or the session ends.
  boost::asio::awaitable<void> wait_for_room(std::size_t bytes);
  bool queue_in_order(InOrder item, std::size_t bytes);
  // A message waiting for the writer. A request's failed write fails that request;
  // `done`, when set, gets the write's outcome.
  struct Outgoing {
    Message message;
    std::optional<RequestId> request;
    rt::Sender<rt::Result<void, std::string>> done;
  };

  // Where the result of a request sent with `keeps_text` is left for response_text(): the
  // reader fills it before the answer is settled, so the waiter finds it once answered.
  using KeptText = std::shared_ptr<std::optional<RawJson>>;
  // A request of ours still waiting for its answer.
  struct Pending {
    rt::Sender<RequestOutcome> answer;
    bool cancellable = true;  // false for "initialize"
    KeptText kept_text;       // set when its result travels as text
  };
  struct Waiting {
    rt::Receiver<RequestOutcome> answer;
    KeptText kept_text;
  };
  // What the waiter of an answer gets: the value, or for a request that keeps its result as
  // text null, the text left in its KeptText; `kept_bytes` is then the text's size.
  json result_of(Response response, std::size_t& kept_bytes);

  // A request of the peer's being served.
  struct Incoming {
    rt::AbortHandle task;
    rt::CancelToken cancelled;
    bool cancellable = true;  // false for "initialize"
  };
  boost::asio::awaitable<void> serve_request(Request request, rt::CancelToken cancelled);
  // The peer's "notifications/cancelled" for one of its requests.
  void cancel_incoming(const json& params);
  boost::asio::awaitable<void> write_loop(rt::Receiver<Outgoing> rx);
  // False once the session has ended. Wake::here only from a caller holding no lock: the
  // writer may run inside it.
  bool enqueue(Outgoing out, rt::Wake wake = rt::Wake::here);
  // Wake::here only from a caller holding no lock: the waiter may resume inside it.
  void settle(const RequestId& id, RequestOutcome outcome, rt::Wake wake = rt::Wake::post);
  // Takes the request out of the pending ones: whoever takes it (its answer, a failure, a
  // cancel, a time-out) is the one that ends it. Nothing when another one already did.
  std::optional<Pending> take_pending(const RequestId& id);
  // Gives up a request nobody waits for any more, if it is still pending: the cancellation
  // is queued for the peer and the connection ends its exchange.
  void give_up(const RequestId& id, std::optional<std::string> reason, rt::Wake wake);
  void forget(const RequestId& id);
  void end_of_connection();

  boost::asio::any_io_executor executor_;
  // Counts the answers waited for in response(), for the runtime's answer spin.
  rt::AwaitedAnswers& awaited_;
  std::unique_ptr<Connection> connection_;
  std::shared_ptr<Handler> handler_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::int64_t next_id_;
  std::map<RequestId, Pending> pending_;
  std::map<RequestId, Waiting> waiting_;
  std::map<RequestId, Incoming> incoming_;
  IncomingCancel incoming_cancel_;
  std::optional<json> kept_params_;
  rt::Sender<Queued> notifications_;
  std::uint64_t queued_notifications_ = 0;  // the reader's alone
  std::atomic<std::uint64_t> handled_notifications_{0};
  std::atomic<std::size_t> in_order_messages_{0};
  std::atomic<std::size_t> in_order_bytes_{0};
  std::atomic<std::uint64_t> dropped_notifications_{0};
  // The reader waits for room: the notification loop wakes it through room_ once it has
  // taken a message.
  std::atomic<bool> reader_waits_{false};
  rt::Sender<bool> room_;
  rt::Receiver<bool> room_rx_;  // the reader's alone
  rt::Sender<Outgoing> outgoing_;
  rt::AbortHandle reader_;
  rt::AbortHandle writer_;
  rt::AbortHandle notifier_;
};

}  // namespace mcpkit
