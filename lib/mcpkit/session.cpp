#include "mcpkit/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

awaitable<rt::Result<json, ErrorObject>> Handler::handle_request(const Request& request, Peer) {
  if (request.method == "ping") co_return json::object();
  co_return rt::err(ErrorObject{kMethodNotFound, request.method, std::nullopt});
}

awaitable<rt::Result<json, ErrorObject>> Handler::handle_request(const Request& request, Peer peer, rt::CancelToken) {
  return handle_request(request, std::move(peer));
}

awaitable<rt::Result<Reply, ErrorObject>> Handler::take_request(Request request, Peer peer, rt::CancelToken cancelled) {
  auto answer = co_await handle_request(request, std::move(peer), std::move(cancelled));
  if (!answer) co_return rt::err(std::move(answer).error());
  Reply reply(std::move(*answer));
  co_return reply;
}

awaitable<void> Handler::handle_notification(const Notification&, Peer) { co_return; }

namespace {

// The most messages one write takes.
constexpr std::size_t kWriteBatch = 64;

constexpr const char* kIdInUse = "Invalid Request: a request with this id is still running";

// About what a value holds in memory: its texts and a fixed share per node, enough to bound
// a queue by.
std::size_t approximate_bytes(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return 32 + v.get_ref<const std::string&>().size();
    case json::value_t::array: {
      std::size_t n = 32;
      for (const auto& item : v) n += approximate_bytes(item);
      return n;
    }
    case json::value_t::object: {
      std::size_t n = 32;
      for (auto it = v.begin(); it != v.end(); ++it) n += 48 + it.key().size() + approximate_bytes(it.value());
      return n;
    }
    default: return 16;
  }
}

// Notifications whose loss costs the client nothing but a step of a report: dropped when
// the handler falls behind.
bool may_drop(const Notification& n) {
  return n.method == "notifications/progress" || n.method == "notifications/message";
}

// What tells the peer that a request of ours is no longer wanted.
Notification cancelled_notice(const RequestId& id, std::optional<std::string> reason) {
  json params = {{"requestId", id.to_json()}};
  if (reason) params["reason"] = std::move(*reason);
  return Notification{"notifications/cancelled", std::move(params)};
}

// The frames hold the session, so a temporary Peer may go before the request ends.
awaitable<RequestOutcome> request_on(std::shared_ptr<Session> s, std::string method, std::optional<json> params,
                                     std::optional<std::chrono::milliseconds> timeout, RawMembers raw = {}) {
  auto id = co_await s->send_request(std::move(method), std::move(params), std::move(raw));
  if (!id) co_return rt::err(std::move(id).error());
  co_return co_await s->response(std::move(*id), timeout);
}

awaitable<RequestOutcome> request_related_on(std::shared_ptr<Session> s, std::string method,
                                             std::optional<json> params, std::optional<RequestId> related) {
  RawMembers none;
  auto id = co_await s->send_request(std::move(method), std::move(params), std::move(none), false, std::move(related));
  if (!id) co_return rt::err(std::move(id).error());
  co_return co_await s->response(std::move(*id), std::nullopt);
}

awaitable<TextOutcome> request_text_on(std::shared_ptr<Session> s, std::string method, std::optional<json> params) {
  auto id = co_await s->send_request(std::move(method), std::move(params), {}, true);
  if (!id) co_return rt::err(std::move(id).error());
  co_return co_await s->response_text(std::move(*id), std::nullopt);
}

awaitable<rt::Result<void, RequestError>> notify_on(std::shared_ptr<Session> s, std::string method,
                                                    std::optional<json> params) {
  co_return co_await s->notify(std::move(method), std::move(params));
}

}  // namespace

awaitable<RequestOutcome> Peer::request(std::string method, std::optional<json> params,
                                        std::optional<std::chrono::milliseconds> timeout) const {
  return request_on(session_, std::move(method), std::move(params), timeout);
}

awaitable<RequestOutcome> Peer::request(std::string method, std::optional<json> params, RawMembers raw) const {
  return request_on(session_, std::move(method), std::move(params), std::nullopt, std::move(raw));
}

awaitable<TextOutcome> Peer::request_text(std::string method, std::optional<json> params) const {
  return request_text_on(session_, std::move(method), std::move(params));
}

awaitable<RequestOutcome> Peer::request_related(std::string method, std::optional<json> params,
                                                std::optional<RequestId> related) const {
  return request_related_on(session_, std::move(method), std::move(params), std::move(related));
}

awaitable<rt::Result<void, RequestError>> Peer::notify(std::string method, std::optional<json> params) const {
  return notify_on(session_, std::move(method), std::move(params));
}

Session::Session(asio::any_io_executor executor, std::unique_ptr<Connection> connection,
                 std::shared_ptr<Handler> handler, std::int64_t next_id, IncomingCancel incoming_cancel)
    : executor_(std::move(executor)),
      awaited_(rt::AwaitedAnswers::of(executor_)),
      connection_(std::move(connection)),
      handler_(handler ? std::move(handler) : std::make_shared<Handler>()),
      next_id_(next_id),
      incoming_cancel_(incoming_cancel) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::start(asio::any_io_executor executor, std::unique_ptr<Connection> connection,
                                        std::shared_ptr<Handler> handler, std::int64_t next_id,
                                        IncomingCancel incoming_cancel) {
  std::shared_ptr<Session> s(
      new Session(executor, std::move(connection), std::move(handler), next_id, incoming_cancel));
  auto [tx, rx] = rt::unbounded_channel<Queued>();
  s->notifications_ = std::move(tx);
  auto [room_tx, room_rx] = rt::unbounded_channel<bool>();
  s->room_ = std::move(room_tx);
  s->room_rx_ = std::move(room_rx);
  auto [out_tx, out_rx] = rt::unbounded_channel<Outgoing>();
  s->outgoing_ = std::move(out_tx);
  // Weak: the connection belongs to the session.
  std::weak_ptr<Session> weak = s;
  s->connection_->on_request_failure([weak](const RequestId& id, std::string reason) {
    if (auto self = weak.lock()) self->settle(id, rt::err(RequestError::send_failed(std::move(reason))));
  });
  std::lock_guard lock(s->mutex_);
  // The tasks hold the session: it lives until its connection has ended.
  s->notifier_ = rt::spawn(executor, [s, rx = std::move(rx)]() mutable { return s->notification_loop(std::move(rx)); });
  // The reader and the writer call nothing but the connection: they run on its strand,
  // which reaches its operations without a hop between threads.
  auto write = [s, rx = std::move(out_rx)]() mutable { return s->write_loop(std::move(rx)); };
  if (auto strand = s->connection_->strand()) {
    s->reader_ = rt::spawn_on(*strand, [s] { return s->read_loop(); });
    s->writer_ = rt::spawn_on(*strand, std::move(write));
  } else {
    s->reader_ = rt::spawn(executor, [s] { return s->read_loop(); });
    s->writer_ = rt::spawn(executor, std::move(write));
  }
  return s;
}

bool Session::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<json> Session::kept_params() const {
  std::lock_guard lock(mutex_);
  return kept_params_;
}

bool Session::keep_params(json params) {
  std::lock_guard lock(mutex_);
  if (kept_params_) return false;
  kept_params_ = std::move(params);
  return true;
}

// The writer may run inside this call, on this thread, when its strand is free: the bytes
// are then on their way before the caller goes on, with no other thread woken for them.
bool Session::enqueue(Outgoing out, rt::Wake wake) { return outgoing_.send(std::move(out), wake); }

awaitable<void> Session::write_loop(rt::Receiver<Outgoing> rx) {
  std::vector<Outgoing> batch;
  std::vector<Message> messages;
  for (;;) {
    std::optional<Outgoing> first = co_await rx.recv();
    if (!first) break;
    batch.clear();
    batch.push_back(std::move(*first));
    // What queued up meanwhile goes out in the same write: fewer system calls here, and
    // fewer reads for the peer.
    while (batch.size() < kWriteBatch) {
      auto more = rx.try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    // How many went out, and why the rest did not.
    std::size_t sent = 0;
    std::string failure = "transport closed";
    // What was queued when the connection ended is not written: its requests have failed.
    if (!is_closed()) {
      try {
        if (batch.size() == 1) {
          auto written = co_await connection_->write(batch.front().message);
          if (written) sent = 1;
          else failure = std::move(written).error();
        } else {
          messages.clear();
          for (auto& out : batch) messages.push_back(std::move(out.message));
          auto written = co_await connection_->write_all(messages);
          if (written) {
            sent = batch.size();
          } else {
            sent = written.error().sent;
            failure = std::move(written.error().error);
          }
        }
      } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        failure = e.what();
      } catch (const std::exception& e) {
        // Every later message still needs the writer.
        failure = e.what();
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& out = batch[i];
      if (i < sent) {
        out.done.send(rt::Result<void, std::string>{});
        continue;
      }
      if (out.request) {
        if (is_closed()) settle(*out.request, rt::err(RequestError::closed()));
        else settle(*out.request, rt::err(RequestError::send_failed(failure)));
      }
      out.done.send(rt::err(failure));
    }
    batch.clear();
  }
}

awaitable<rt::Result<RequestId, RequestError>> Session::send_request(std::string method, std::optional<json> params,
                                                                      RawMembers raw, bool keeps_text,
                                                                      std::optional<RequestId> related) {
  RequestId id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return rt::err(RequestError::closed());
    id = RequestId(next_id_++);
    auto [tx, rx] = rt::unbounded_channel<RequestOutcome>();
    KeptText kept = keeps_text ? std::make_shared<std::optional<RawJson>>() : nullptr;
    pending_.emplace(id, Pending{std::move(tx), method != "initialize", kept});
    waiting_.emplace(id, Waiting{std::move(rx), std::move(kept)});
  }
  Outgoing out{Request{id, std::move(method), std::move(params), nullptr, std::move(raw), std::move(related)}, id, {}};
  if (!enqueue(std::move(out))) {
    forget(id);
    co_return rt::err(RequestError::closed());
  }
  co_return id;
}

void Session::forget(const RequestId& id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
  waiting_.erase(id);
}

std::optional<Session::Pending> Session::take_pending(const RequestId& id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;  // answered, cancelled or forgotten already
  Pending taken = std::move(it->second);
  pending_.erase(it);
  return taken;
}

void Session::settle(const RequestId& id, RequestOutcome outcome, rt::Wake wake) {
  auto taken = take_pending(id);
  if (taken) taken->answer.send(std::move(outcome), wake);
}

void Session::give_up(const RequestId& id, std::optional<std::string> reason, rt::Wake wake) {
  auto taken = take_pending(id);
  if (!taken) return;  // its answer or its failure came first: nothing is left to end
  if (taken->cancellable) {
    Outgoing notice{cancelled_notice(id, std::move(reason)), std::nullopt, {}};
    (void)enqueue(std::move(notice), wake);
  }
  connection_->abandon(id);
}

json Session::result_of(Response response, std::size_t& kept_bytes) {
  kept_bytes = 0;
  KeptText kept;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(response.id);
    if (it != pending_.end()) kept = it->second.kept_text;
  }
  if (!kept) return response.raw_result ? response.raw_result->value() : std::move(response.result);
  // The text is shared, never copied: it is the line as read, or the value written once.
  RawJson raw = response.raw_result ? std::move(*response.raw_result) : RawJson::of(response.result);
  std::lock_guard lock(mutex_);
  // A second answer with the same id, before the first is settled, leaves the first's text:
  // only the first reaches the waiter.
  if (!*kept) {
    kept_bytes = raw.text().size();
    *kept = std::move(raw);
  }
  return json();
}

awaitable<TextOutcome> Session::response_text(RequestId id, std::optional<std::chrono::milliseconds> timeout) {
  KeptText kept;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it != waiting_.end()) kept = it->second.kept_text;
  }
  auto outcome = co_await response(std::move(id), timeout);
  if (!outcome) co_return rt::err(std::move(outcome).error());
  std::optional<RawJson> text;
  if (kept) {
    std::lock_guard lock(mutex_);
    text = std::move(*kept);
  }
  if (!text) co_return rt::err(RequestError::unexpected());
  co_return std::move(*text);
}

awaitable<RequestOutcome> Session::response(RequestId id, std::optional<std::chrono::milliseconds> timeout) {
  rt::Receiver<RequestOutcome> rx;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) co_return rt::err(RequestError::closed());
    rx = std::move(it->second.answer);
    waiting_.erase(it);
  }
  // However this wait ends (answer, time-out, the caller's cancellation), the request is
  // no longer pending afterwards.
  struct Forget {
    Session* s;
    RequestId id;
    ~Forget() { s->forget(id); }
  } forget_on_exit{this, id};
  rt::AwaitedAnswers::Scope awaiting(awaited_);

  std::optional<RequestOutcome> got;
  bool timed_out = false;
  try {
    if (timeout) {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, *timeout);
      auto answer = rx.recv();
      auto expiry = timer.async_wait(asio::use_awaitable);
      auto r = co_await (std::move(answer) || std::move(expiry));
      if (r.index() == 1) timed_out = true;
      else got = std::move(std::get<0>(r));
    } else {
      got = co_await rx.recv();
    }
  } catch (...) {
    // The caller stopped waiting. Its task is unwinding: the notice is posted rather than
    // written from inside this handler.
    give_up(id, std::nullopt, rt::Wake::post);
    throw;
  }
  if (timed_out) {
    RequestError expired = RequestError::timeout(*timeout);
    give_up(id, expired.display(), rt::Wake::here);
    co_return rt::err(std::move(expired));
  }
  if (!got) co_return rt::err(RequestError::closed());
  co_return std::move(*got);
}

awaitable<rt::Result<void, RequestError>> Session::notify(std::string method, std::optional<json> params) {
  if (is_closed()) co_return rt::err(RequestError::closed());
  auto outcome = rt::unbounded_channel<rt::Result<void, std::string>>();
  rt::Receiver<rt::Result<void, std::string>> rx = std::move(outcome.second);
  Outgoing out{Notification{std::move(method), std::move(params)}, std::nullopt, std::move(outcome.first)};
  if (!enqueue(std::move(out))) co_return rt::err(RequestError::closed());
  auto written = co_await rx.recv();
  // No outcome: the writer went with the session before writing it.
  if (!written) co_return rt::err(RequestError::closed());
  if (!*written) {
    if (is_closed()) co_return rt::err(RequestError::closed());
    co_return rt::err(RequestError::send_failed(written->error()));
  }
  co_return rt::Result<void, RequestError>{};
}

std::optional<Notification> Session::withdraw(const RequestId& id, std::optional<std::string> reason) {
  auto taken = take_pending(id);
  if (!taken) return std::nullopt;
  taken->answer.send(rt::err(RequestError::cancelled(reason)));
  connection_->abandon(id);
  if (!taken->cancellable) return std::nullopt;
  return cancelled_notice(id, std::move(reason));
}

awaitable<void> Session::cancel(RequestId id, std::optional<std::string> reason) {
  auto notice = withdraw(id, std::move(reason));
  if (!notice) co_return;
  (void)co_await notify(std::move(notice->method), std::move(notice->params));
}

awaitable<void> Session::close() {
  co_await connection_->close();
  // A reader waiting for the handler reads on, and finds the connection closed.
  room_.close();
  co_await reader_.join();
  // The session has ended, so nothing still queued would be written; a write stuck on a
  // peer that does not read is given up.
  writer_.abort();
  co_await writer_.join();
}

awaitable<void> Session::wait_closed() const { co_await reader_.join(); }

std::optional<std::string> Session::process_exit() const {
  // The reader closes the connection before it ends; until then the child is its.
  if (!reader_.is_finished()) return std::nullopt;
  return connection_->process_exit();
}

awaitable<void> Session::read_loop() {
  for (;;) {
    std::optional<Message> m;
    try {
      m = co_await connection_->read();
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
    }
    if (!m) break;
    // The reader holds no lock here: the waiter may go on inside settle(), on this thread,
    // as it would have to wake up another one otherwise.
    if (auto* r = std::get_if<Response>(&*m)) {
      RequestId id = r->id;
      std::size_t kept_bytes = 0;
      RequestOutcome outcome(result_of(std::move(*r), kept_bytes));
      co_await answer_in_order(std::move(id), std::move(outcome), kept_bytes);
    } else if (auto* e = std::get_if<ErrorResponse>(&*m)) {
      if (e->id) {
        RequestId id = *e->id;
        RequestOutcome outcome = rt::err(RequestError::rpc(std::move(e->error)));
        co_await answer_in_order(std::move(id), std::move(outcome));
      }
    } else if (auto* q = std::get_if<Request>(&*m)) {
      std::optional<Outgoing> refusal;
      {
        std::lock_guard lock(mutex_);
        RequestId id = q->id;
        if (incoming_.count(id)) {
          // Ids must be unique among the requests in flight: the running one keeps its id,
          // and with it its answer and its cancellation.
          refusal = Outgoing{ErrorResponse{id, ErrorObject{kInvalidRequest, kIdInUse, std::nullopt}}, std::nullopt, {}};
        } else {
          auto self = shared_from_this();
          rt::CancelToken cancelled;
          bool cancellable = q->method != "initialize";
          auto serve = [self, req = std::move(*q), cancelled]() mutable {
            return self->serve_request(std::move(req), cancelled);
          };
          // Started on this thread once the reader waits again, with no other one woken.
          incoming_[id] = Incoming{rt::spawn(executor_, std::move(serve), rt::Start::after_caller), cancelled,
                                   cancellable};
        }
      }
      if (refusal) (void)enqueue(std::move(*refusal));
    } else {
      auto& n = std::get<Notification>(*m);
      if (n.method == "notifications/cancelled" && n.params && n.params->is_object() && n.params->contains("requestId")) {
        cancel_incoming(*n.params);
      }
      const std::size_t bytes = 64 + n.method.size() + (n.params ? approximate_bytes(*n.params) : 0);
      if (in_order_full(bytes)) {
        if (may_drop(n)) {
          ++dropped_notifications_;
          continue;
        }
        co_await wait_for_room(bytes);
      }
      ++queued_notifications_;
      (void)queue_in_order(InOrder(std::move(n)), bytes);
    }
  }
  end_of_connection();
  co_await connection_->close();
}

void Session::cancel_incoming(const json& params) {
  // The id is read as an answer's would be, so it compares as the request's did.
  auto id = message_from_json(json{{"jsonrpc", "2.0"}, {"id", params["requestId"]}, {"result", nullptr}});
  if (!id) return;
  std::optional<rt::CancelToken> raise;
  {
    std::lock_guard lock(mutex_);
    auto it = incoming_.find(std::get<Response>(*id).id);
    if (it == incoming_.end()) return;
    if (incoming_cancel_ == IncomingCancel::abort) {
      // The peer no longer wants the answer: stop working on it and send none.
      it->second.task.abort();
      incoming_.erase(it);
      return;
    }
    // MCP forbids cancelling "initialize": its answer still goes out.
    if (!it->second.cancellable) return;
    // The entry stays until the task ends, so the id stays in use meanwhile.
    raise = it->second.cancelled;
  }
  // The operation sees the signal and ends its own way; its answer is then dropped. Raised
  // outside the lock: its callbacks may reach this session or another one.
  raise->cancel();
}

void Session::end_of_connection() {
  std::map<RequestId, Pending> pending;
  std::map<RequestId, Incoming> incoming;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending.swap(pending_);
    incoming.swap(incoming_);
    notifications_.close();
    outgoing_.close();
  }
  room_.close();
  for (auto& [id, p] : pending) p.answer.send(rt::err(RequestError::closed()));
  for (auto& [id, in] : incoming) in.task.abort();
}

awaitable<void> Session::serve_request(Request request, rt::CancelToken cancelled) {
  RequestId id = request.id;
  rt::Result<Reply, ErrorObject> answer = rt::err(ErrorObject{kInternalError, "handler failed", std::nullopt});
  try {
    Peer self(shared_from_this());
    answer = co_await handler_->take_request(std::move(request), self, cancelled);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    answer = rt::err(ErrorObject{kInternalError, e.what(), std::nullopt});
  } catch (const std::exception& e) {
    answer = rt::err(ErrorObject{kInternalError, e.what(), std::nullopt});
  }
  {
    std::lock_guard lock(mutex_);
    incoming_.erase(id);
  }
  // A cancelled request gets no answer, whatever its operation made of the signal.
  if (cancelled.is_cancelled()) co_return;
  Message reply = ErrorResponse{id, ErrorObject{}};
  if (answer) {
    Reply r = std::move(answer).value();
    reply = Response{id, std::move(r.value), std::move(r.text)};
  } else {
    reply = ErrorResponse{id, std::move(answer).error()};
  }
  // The writer reports nothing back: an answer that cannot be written has nobody to tell.
  Outgoing out{std::move(reply), std::nullopt, {}};
  (void)enqueue(std::move(out));
}

bool Session::in_order_full(std::size_t bytes) const {
  const std::size_t messages = in_order_messages_.load();
  if (messages >= kMaxInOrderMessages) return true;
  return messages > 0 && in_order_bytes_.load() + bytes > kMaxInOrderBytes;
}

awaitable<void> Session::wait_for_room(std::size_t bytes) {
  while (in_order_full(bytes)) {
    reader_waits_ = true;
    // The handler may have taken one between the test and the flag.
    if (!in_order_full(bytes)) break;
    auto woken = co_await room_rx_.recv();
    if (!woken) break;  // the session is ending
  }
  reader_waits_ = false;
}

bool Session::queue_in_order(InOrder item, std::size_t bytes) {
  in_order_messages_ += 1;
  in_order_bytes_ += bytes;
  Queued queued{std::move(item), bytes};
  return notifications_.send(std::move(queued));
}

awaitable<void> Session::answer_in_order(RequestId id, RequestOutcome outcome, std::size_t held_bytes) {
  // Nothing before it still being handled: hand it over at once, on this thread.
  if (handled_notifications_.load() == queued_notifications_) {
    settle(id, std::move(outcome), rt::Wake::here);
    co_return;
  }
  const std::size_t bytes = 64 + held_bytes + (outcome ? approximate_bytes(*outcome) : 0);
  // An answer is never dropped: the reader waits with it.
  if (in_order_full(bytes)) {
    co_await wait_for_room(bytes);
    if (handled_notifications_.load() == queued_notifications_) {
      settle(id, std::move(outcome), rt::Wake::here);
      co_return;
    }
  }
  InOrder queued(Settlement{id, std::move(outcome)});
  // Refused only once the session is ending: the request ends as every other one then.
  if (!queue_in_order(std::move(queued), bytes)) settle(id, rt::err(RequestError::closed()), rt::Wake::here);
}

awaitable<void> Session::notification_loop(rt::Receiver<Queued> rx) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) break;
    // Taken: room for the next one, and the reader goes on if it waited for it.
    in_order_messages_ -= 1;
    in_order_bytes_ -= next->bytes;
    if (reader_waits_.exchange(false)) room_.send(true);
    if (auto* answer = std::get_if<Settlement>(&next->item)) {
      settle(answer->id, std::move(answer->outcome));
      continue;
    }
    try {
      Peer self(shared_from_this());
      co_await handler_->handle_notification(std::get<Notification>(next->item), self);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
      // A failing handler must not stop the notifications that follow.
    }
    ++handled_notifications_;
  }
  room_.close();
}

}  // namespace mcpkit
