#pragma once
// Inside the Streamable HTTP server transport: one SSE stream's queue, one client
// session's connection state, and the service's session table. Not in the
// interface; streamable_http_server.hpp is.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcpkit/connection.hpp"
#include "mcpkit/streamable_http_server.hpp"
#include "rt/channel.hpp"
#include "rt/detail/wait_queue.hpp"

namespace mcpkit::http_server {

// The messages of one stream not yet taken by the HTTP server, as JSON texts; the body
// frames them as SSE events. Bounded: a push beyond `max_bytes` cuts the stream, as a
// client that stopped reading must not make us hold more. A POST's stream is held back
// until its first message (decide()): an answer that comes first and alone goes out as
// the POST's JSON body instead, and no event stream is opened. Every member may be called
// from any thread; decide() and next() by one caller at a time.
class EventQueue {
 public:
  EventQueue(std::size_t max_bytes, std::chrono::milliseconds keep_alive);
  ~EventQueue();

  // A message for the stream. False once the stream has ended or been cut (then or before).
  bool push(std::string message);
  // The answer that ends a request's stream: pushed, then the stream is finished.
  bool answer(std::string message);
  // Ends the stream after what is queued.
  void finish();
  // Ends the stream at once; what is queued is not sent.
  void cut();
  bool ended() const;

  // Waits until the stream's first message, its end or `hold`, whichever comes first, then
  // settles how the POST is answered: the answer's JSON text when it came first and alone
  // (the stream has then ended), else nothing and the stream is sent as events. Honours
  // cancellation.
  boost::asio::awaitable<std::optional<std::string>> decide(std::chrono::milliseconds hold);

  // What the body sends next: an SSE event, a keep-alive comment when none came for
  // `keep_alive`, nothing at the end. Honours cancellation.
  boost::asio::awaitable<std::optional<std::string>> next();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The body of a response streamed from a queue. `gone` runs once when the HTTP server
// drops the body (its end, the client went away, the connection was cut).
std::shared_ptr<http::BodyStream> event_body(std::shared_ptr<EventQueue> queue, std::function<void()> gone);

class ServiceTable;

// One client session as the transport keeps it: what the client POSTed, waiting for the
// session to read it; the streams of the POSTed requests still unanswered; the GET stream;
// server requests held for a GET stream not yet open; the idle timer.
class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(std::string id, boost::asio::any_io_executor executor, const StreamableHttpServerConfig& config,
              std::weak_ptr<ServiceTable> table);
  ~SessionCore();

  const std::string& id() const { return id_; }
  // How long a POST's answer waits for its first message before its event stream opens.
  std::chrono::milliseconds answer_hold() const { return answer_hold_; }

  // A POSTed message for the session; false once it has ended.
  bool deliver(Message message);

  enum class Opened { ok, in_use, ended };
  // The stream of a POSTed request, before the request is delivered; `progress_token` is
  // its "_meta" progressToken, so its progress goes there too.
  std::pair<Opened, std::shared_ptr<EventQueue>> open_request_stream(const RequestId& id,
                                                                     std::optional<json> progress_token);
  // The session's GET stream; in_use while another is open.
  std::pair<Opened, std::shared_ptr<EventQueue>> open_get_stream();
  // The client cancelled its request: no answer will come, so its stream ends now.
  void cancelled(const RequestId& id);
  // Stream `queue` was dropped by the HTTP server.
  void stream_gone(const std::shared_ptr<EventQueue>& queue);

  // Ends the session: the session's read ends, every stream ends, held requests are left
  // to the session to fail. Idempotent.
  void end();
  bool has_ended() const;
  // No request in progress and no open stream.
  bool is_idle() const;

  // The Connection's side.
  boost::asio::awaitable<std::optional<Message>> read();
  rt::Result<void, std::string> write(const Message& message);
  void set_failure(Connection::RequestFailure failure);
  void abandon(const RequestId& id);

 private:
  struct Open {
    std::shared_ptr<EventQueue> queue;
    std::optional<json> progress_token;
  };
  struct Held {
    RequestId id;
    std::string message;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };

  std::shared_ptr<EventQueue> new_queue() const;
  // A request of the server's: on the stream of the client's request it relates to when
  // that one is open, else on the GET stream; held for a GET stream while the client
  // awaits an answer on some POST; refused at once when the client has no stream at all.
  rt::Result<void, std::string> send_to_client(const Request& request, std::string message);
  void held_expired(const RequestId& id);
  // With the lock held: starts the idle clock when nothing is in progress, stops it else.
  void update_idle_locked();
  void arm_idle_locked(std::chrono::steady_clock::time_point at);
  void idle_expired();

  const std::string id_;
  boost::asio::any_io_executor executor_;
  const std::chrono::milliseconds keep_alive_;
  const std::chrono::milliseconds idle_limit_;
  const std::chrono::milliseconds stream_wait_;
  const std::size_t max_held_;
  const std::size_t max_unwritten_;
  const std::chrono::milliseconds answer_hold_;
  std::weak_ptr<ServiceTable> table_;
  std::shared_ptr<SessionLimit> limit_;

  mutable std::mutex mutex_;
  bool ended_ = false;
  rt::Sender<Message> inbox_tx_;
  rt::Receiver<Message> inbox_rx_;  // the session's reader alone
  std::map<RequestId, Open> requests_;
  std::shared_ptr<EventQueue> get_;
  std::deque<Held> held_;
  Connection::RequestFailure failure_;
  boost::asio::steady_timer idle_timer_;
  bool idle_timer_armed_ = false;
  // When the session last became idle; none while it is busy.
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

// The Connection a session's server role runs over.
std::unique_ptr<Connection> session_connection(std::shared_ptr<SessionCore> core);

// The sessions of one service, by id.
class ServiceTable {
 public:
  // False once the service has stopped.
  bool add(std::shared_ptr<SessionCore> core);
  std::shared_ptr<SessionCore> find(const std::string& id) const;
  void remove(const std::string& id);
  std::size_t size() const;
  // Ends every session; later adds fail.
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::map<std::string, std::shared_ptr<SessionCore>> sessions_;
};

}  // namespace mcpkit::http_server

namespace mcpkit {

struct StreamableHttpService::State {
  boost::asio::any_io_executor executor;
  StreamableHttpServerConfig config;
  SessionFactory factory;
  std::shared_ptr<http_server::ServiceTable> table = std::make_shared<http_server::ServiceTable>();
  rt::CancelToken::Registration stop;
};

}  // namespace mcpkit

namespace mcpkit::http_server {

// A refusal whose body is a JSON-RPC error with id null; transport_error uses the code
// for errors of the transport itself.
http::ServerResponse json_error(unsigned status, std::int64_t code, std::string message);
http::ServerResponse transport_error(unsigned status, std::string message);
// A 200 event stream from `queue`, telling `core` when the HTTP server drops it.
http::ServerResponse event_stream(std::shared_ptr<SessionCore> core, std::shared_ptr<EventQueue> queue);
// Whether an Accept header names `type` itself; the media type of a header value.
bool accepts_media(const std::optional<std::string>& accept, std::string_view type);
std::string media_type_of(std::string_view value);

boost::asio::awaitable<http::ServerResponse> handle_post(std::shared_ptr<StreamableHttpService::State> state,
                                                         http::ServerRequest request);

}  // namespace mcpkit::http_server
