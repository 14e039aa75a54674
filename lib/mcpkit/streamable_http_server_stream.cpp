// One SSE stream of the server transport: a bounded queue of events pulled by the HTTP
// server, with a keep-alive comment whenever nothing came for a while.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/streamable_http_server_state.hpp"

namespace mcpkit::http_server {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

EventQueue::EventQueue(std::size_t max_bytes, std::chrono::milliseconds keep_alive)
    : max_bytes_(max_bytes), keep_alive_(keep_alive) {
  auto [tx, rx] = rt::unbounded_channel<std::string>();
  tx_ = std::move(tx);
  rx_ = std::move(rx);
}

bool EventQueue::push(std::string event) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (queued_bytes_ + event.size() <= max_bytes_) {
      queued_bytes_ += event.size();
      return tx_.send(std::move(event));
    }
  }
  cut();
  return false;
}

void EventQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  tx_.close();
}

void EventQueue::cut() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cut_ = true;
  }
  tx_.close();
}

bool EventQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

awaitable<std::optional<std::string>> EventQueue::next() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, keep_alive_);
  auto arrival = rx_.recv();
  auto quiet = timer.async_wait(asio::use_awaitable);
  auto got = co_await (std::move(arrival) || std::move(quiet));
  std::lock_guard lock(mutex_);
  if (cut_) co_return std::nullopt;
  if (got.index() == 1) co_return http::sse_comment("keep-alive");
  auto& event = std::get<0>(got);
  if (event) queued_bytes_ -= event->size();
  co_return std::move(event);
}

namespace {

// Holds the queue for as long as the pull runs, whatever happens to the body meanwhile.
awaitable<std::optional<std::string>> pull(std::shared_ptr<EventQueue> queue) {
  auto next = co_await queue->next();
  co_return next;
}

class EventBody : public http::BodyStream {
 public:
  EventBody(std::shared_ptr<EventQueue> queue, std::function<void()> gone)
      : queue_(std::move(queue)), gone_(std::move(gone)) {}
  ~EventBody() override {
    if (gone_) gone_();
  }
  awaitable<std::optional<std::string>> next() override { return pull(queue_); }

 private:
  std::shared_ptr<EventQueue> queue_;
  std::function<void()> gone_;
};

}  // namespace

std::shared_ptr<http::BodyStream> event_body(std::shared_ptr<EventQueue> queue, std::function<void()> gone) {
  return std::make_shared<EventBody>(std::move(queue), std::move(gone));
}

}  // namespace mcpkit::http_server
