// One client session of the server transport: where the session's messages go, what is
// held for a stream not yet open, and when an idle session ends.
#include <algorithm>
#include <vector>

#include "mcpkit/streamable_http_server_state.hpp"

namespace mcpkit::http_server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr const char* kTooManyHeld = "too many requests waiting for a stream to the client";
constexpr const char* kNoStream = "no stream to the client opened in time";
constexpr const char* kNoStreamOpen = "no stream to the client is open";
constexpr const char* kEnded = "transport closed";


// The progress token of a "notifications/progress", if it has one.
std::optional<json> progress_token_of(const Notification& n) {
  if (n.method != "notifications/progress" || !n.params || !n.params->is_object()) return std::nullopt;
  auto it = n.params->find("progressToken");
  if (it == n.params->end()) return std::nullopt;
  return *it;
}

}  // namespace

SessionCore::SessionCore(std::string id, asio::any_io_executor executor, const StreamableHttpServerConfig& config,
                         std::weak_ptr<ServiceTable> table)
    : id_(std::move(id)),
      executor_(executor),
      keep_alive_(config.keep_alive),
      idle_limit_(config.idle_limit),
      stream_wait_(config.stream_wait),
      max_held_(config.max_held_messages),
      max_unwritten_(config.max_unwritten_bytes),
      answer_hold_(config.answer_hold),
      table_(std::move(table)),
      limit_(config.sessions),
      idle_timer_(executor) {
  auto [tx, rx] = rt::unbounded_channel<Message>();
  inbox_tx_ = std::move(tx);
  inbox_rx_ = std::move(rx);
}

// A session that never ended (its start failed) is counted out all the same.
SessionCore::~SessionCore() {
  if (limit_) limit_->release(this);
}

std::shared_ptr<EventQueue> SessionCore::new_queue() const {
  return std::make_shared<EventQueue>(max_unwritten_, keep_alive_);
}

bool SessionCore::deliver(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    // A message from the client is activity: the idle clock starts again.
    update_idle_locked();
  }
  // Sent outside the lock: a session that ends meanwhile has closed its inbox, and the send
  // fails as it would have under the lock. A request wakes the session's reader on this
  // thread, which only hands it to a task of its own, rather than another thread; anything
  // else (a cancellation, a client's answer) is read in the reader's own turn, after this
  // caller has done what it does with it.
  const rt::Wake wake = std::holds_alternative<Request>(message) ? rt::Wake::here : rt::Wake::post;
  return inbox_tx_.send(std::move(message), wake);
}

std::pair<SessionCore::Opened, std::shared_ptr<EventQueue>> SessionCore::open_request_stream(
    const RequestId& id, std::optional<json> progress_token) {
  std::lock_guard lock(mutex_);
  if (ended_) return {Opened::ended, nullptr};
  // Its answer would end the running request's stream.
  if (requests_.count(id)) return {Opened::in_use, nullptr};
  auto queue = new_queue();
  requests_.emplace(id, Open{queue, std::move(progress_token)});
  update_idle_locked();
  return {Opened::ok, queue};
}

std::pair<SessionCore::Opened, std::shared_ptr<EventQueue>> SessionCore::open_get_stream() {
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  std::shared_ptr<EventQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return {Opened::ended, nullptr};
    if (get_ && !get_->ended()) return {Opened::in_use, nullptr};
    queue = get_ = new_queue();
    // What waited for a stream goes first, in the order it was sent.
    for (auto& held : held_) {
      (void)queue->push(std::move(held.message));
      held.timer->cancel();
    }
    held_.clear();
    update_idle_locked();
  }
  return {Opened::ok, queue};
}

void SessionCore::cancelled(const RequestId& id) {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  it->second.queue->finish();
  requests_.erase(it);
  update_idle_locked();
}

void SessionCore::stream_gone(const std::shared_ptr<EventQueue>& queue) {
  // Whatever still comes for it has nobody to read it.
  queue->cut();
  std::lock_guard lock(mutex_);
  if (get_ == queue) get_.reset();
  update_idle_locked();
}

void SessionCore::end() {
  std::map<RequestId, Open> requests;
  std::shared_ptr<EventQueue> get;
  std::deque<Held> held;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    requests.swap(requests_);
    get.swap(get_);
    held.swap(held_);
    idle_timer_.cancel();
  }
  // The session's reader sees the end and fails what it still waits for from the client.
  inbox_tx_.close();
  for (auto& [id, open] : requests) open.queue->finish();
  if (get) get->finish();
  for (auto& h : held) h.timer->cancel();
  if (auto table = table_.lock()) table->remove(id_);
  if (limit_) limit_->release(this);
}

bool SessionCore::has_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool SessionCore::is_idle() const {
  std::lock_guard lock(mutex_);
  return !ended_ && requests_.empty() && !(get_ && !get_->ended());
}

awaitable<std::optional<Message>> SessionCore::read() {
  auto next = co_await inbox_rx_.recv();
  co_return next;
}

rt::Result<void, std::string> SessionCore::write(const Message& message) {
  // An answer goes to the stream of the POST that carried its request, and ends it.
  std::optional<RequestId> answered;
  if (auto* r = std::get_if<Response>(&message)) answered = r->id;
  if (auto* e = std::get_if<ErrorResponse>(&message)) answered = e->id;
  if (answered) {
    std::shared_ptr<EventQueue> queue;
    {
      std::lock_guard lock(mutex_);
      auto it = requests_.find(*answered);
      // No stream: the client cancelled or the session ended; nobody waits for it.
      if (it == requests_.end()) return {};
      queue = std::move(it->second.queue);
      requests_.erase(it);
      update_idle_locked();
    }
    // Outside the lock: the POST waiting for it may go on inside this call.
    (void)queue->answer(serialize(message));
    return {};
  }
  if (auto* q = std::get_if<Request>(&message)) return send_to_client(*q, serialize(message));

  std::lock_guard lock(mutex_);
  if (ended_) return rt::err(std::string(kEnded));
  // Progress goes with the request it reports on; other messages on the GET stream.
  if (auto* n = std::get_if<Notification>(&message)) {
    if (auto token = progress_token_of(*n)) {
      for (auto& [id, open] : requests_) {
        if (open.progress_token == token) {
          (void)open.queue->push(serialize(message));
          return {};
        }
      }
    }
  }
  // Without a GET stream a notification is dropped: nothing piles up for a client that
  // does not listen.
  if (get_) (void)get_->push(serialize(message));
  return {};
}

rt::Result<void, std::string> SessionCore::send_to_client(const Request& request, std::string message) {
  std::lock_guard lock(mutex_);
  if (ended_) return rt::err(std::string(kEnded));
  // A request made for one of the client's own requests goes on that request's stream,
  // ahead of its answer: a client that opens no GET stream still gets it there.
  if (request.related) {
    auto it = requests_.find(*request.related);
    if (it != requests_.end() && it->second.queue->push(message)) return {};
  }
  if (get_ && get_->push(message)) return {};
  // A cut stream is no stream: the request waits for the next one, as if none were open.
  if (get_ && get_->ended()) get_.reset();
  // A client with no stream open and no request of its own awaiting an answer has most
  // likely gone without ending its session: holding the request for a stream would only
  // keep the caller from asking another client.
  if (!get_ && requests_.empty()) return rt::err(std::string(kNoStreamOpen));
  if (held_.size() >= max_held_) return rt::err(std::string(kTooManyHeld));
  auto timer = std::make_shared<asio::steady_timer>(executor_, stream_wait_);
  std::weak_ptr<SessionCore> weak = weak_from_this();
  timer->async_wait([weak, id = request.id](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->held_expired(id);
  });
  held_.push_back(Held{request.id, std::move(message), std::move(timer)});
  return {};
}

void SessionCore::held_expired(const RequestId& id) {
  Connection::RequestFailure failure;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
    if (it == held_.end()) return;
    held_.erase(it);
    failure = failure_;
  }
  // The session fails the request at once; a caller with other clients tries the next.
  if (failure) failure(id, kNoStream);
}

void SessionCore::set_failure(Connection::RequestFailure failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

void SessionCore::abandon(const RequestId& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
  if (it == held_.end()) return;
  it->timer->cancel();
  held_.erase(it);
}

// The idle clock is a time kept under the lock and one timer that is never cancelled on
// the way of a request: cancelling a wait completes it through the scheduler's shared queue
// and wakes another thread, once per request. The timer, when it runs out, looks at how
// long the session has been idle and waits on for the rest, or ends the session.
void SessionCore::update_idle_locked() {
  if (ended_) return;
  bool busy = !requests_.empty() || (get_ && !get_->ended());
  if (busy) {
    idle_since_.reset();
    return;
  }
  idle_since_ = std::chrono::steady_clock::now();
  if (!idle_timer_armed_) arm_idle_locked(*idle_since_ + idle_limit_);
}

void SessionCore::arm_idle_locked(std::chrono::steady_clock::time_point at) {
  idle_timer_armed_ = true;
  idle_timer_.expires_at(at);
  std::weak_ptr<SessionCore> weak = weak_from_this();
  idle_timer_.async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->idle_expired();
  });
}

void SessionCore::idle_expired() {
  {
    std::lock_guard lock(mutex_);
    idle_timer_armed_ = false;
    if (ended_ || !idle_since_) return;  // busy: going idle arms it again
    const auto due = *idle_since_ + idle_limit_;
    if (std::chrono::steady_clock::now() < due) {
      arm_idle_locked(due);
      return;
    }
  }
  end();
}

namespace {

class SessionConnection : public Connection {
 public:
  explicit SessionConnection(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
  ~SessionConnection() override { core_->end(); }

  awaitable<std::optional<Message>> read() override { return core_->read(); }
  awaitable<rt::Result<void, std::string>> write(const Message& message) override {
    auto written = core_->write(message);
    co_return written;
  }
  awaitable<void> close() override {
    core_->end();
    co_return;
  }
  void on_request_failure(RequestFailure failure) override { core_->set_failure(std::move(failure)); }
  void abandon(const RequestId& id) override { core_->abandon(id); }

 private:
  std::shared_ptr<SessionCore> core_;
};

}  // namespace

std::unique_ptr<Connection> session_connection(std::shared_ptr<SessionCore> core) {
  return std::make_unique<SessionConnection>(std::move(core));
}

}  // namespace mcpkit::http_server
