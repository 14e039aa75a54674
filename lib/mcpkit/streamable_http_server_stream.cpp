// One stream of the server transport: a bounded queue of messages pulled by the HTTP
// server as SSE events, with a keep-alive comment whenever nothing came for a while; for
// a POST, the choice between answering in JSON and opening the stream.
//
// No timer here is ever cancelled on the way of a message: a cancelled wait completes
// through the scheduler's shared queue and wakes another thread, which would then carry
// on with the stream. The hold and the keep-alive timers own themselves and run out on
// their own, finding what they were for settled or gone.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcpkit/streamable_http_server_state.hpp"

namespace mcpkit::http_server {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

struct EventQueue::State : rt::detail::WaitCore<> {
  State(std::size_t max_bytes, std::chrono::milliseconds keep_alive) : max_bytes(max_bytes), keep_alive(keep_alive) {}

  const std::size_t max_bytes;
  const std::chrono::milliseconds keep_alive;

  // Guarded by `mutex`.
  std::deque<std::string> messages;
  std::size_t queued_bytes = 0;
  bool ended = false;
  bool cut = false;
  bool streaming = false;  // the POST's answer is its event stream
  bool held_over = false;  // the POST's hold ran out before anything came
  std::optional<std::string> json_answer;
  Clock::time_point last_sent = Clock::now();
  bool keep_alive_due = false;
  bool keep_alive_running = false;  // the puller's timer is on its way

  // What decide() waits for.
  bool decidable() const { return json_answer || !messages.empty() || ended || held_over; }
  // What next() waits for.
  bool pullable() const { return cut || !messages.empty() || ended || keep_alive_due; }

  // Caller holds the mutex; the waiters go once it is released.
  std::list<Node> wake_locked() { return waiters.take_all(); }
};

namespace {

using State = EventQueue::State;

void wake(std::list<State::Node> woken, rt::Wake how) {
  for (auto& w : woken) {
    if (how == rt::Wake::here) w->complete_here({});
    else w->complete({});
  }
}

// Fires at the keep-alive time after the last thing sent; re-arms itself while the stream
// lives, and ends once it has ended or gone.
void arm_keep_alive(std::shared_ptr<asio::steady_timer> timer, std::weak_ptr<State> weak, Clock::time_point at) {
  timer->expires_at(at);
  timer->async_wait([timer, weak](boost::system::error_code) mutable {
    auto state = weak.lock();
    if (!state) return;
    std::list<State::Node> woken;
    Clock::time_point next;
    {
      std::lock_guard lock(state->mutex);
      if (state->ended || state->cut) {
        state->keep_alive_running = false;
        return;
      }
      const Clock::time_point now = Clock::now();
      if (now - state->last_sent >= state->keep_alive) {
        state->keep_alive_due = true;
        woken = state->wake_locked();
        next = now + state->keep_alive;
      } else {
        next = state->last_sent + state->keep_alive;
      }
    }
    wake(std::move(woken), rt::Wake::post);
    arm_keep_alive(std::move(timer), std::move(weak), next);
  });
}

}  // namespace

EventQueue::EventQueue(std::size_t max_bytes, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(max_bytes, keep_alive)) {}

EventQueue::~EventQueue() = default;

bool EventQueue::push(std::string message) {
  std::list<State::Node> woken;
  bool kept = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
    if (state_->queued_bytes + message.size() <= state_->max_bytes) {
      state_->queued_bytes += message.size();
      state_->messages.push_back(std::move(message));
      kept = true;
    } else {
      state_->ended = state_->cut = true;
    }
    woken = state_->wake_locked();
  }
  wake(std::move(woken), rt::Wake::post);
  return kept;
}

bool EventQueue::answer(std::string message) {
  std::list<State::Node> woken;
  bool kept = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
    if (state_->queued_bytes + message.size() > state_->max_bytes) {
      state_->cut = true;
    } else if (!state_->streaming && state_->messages.empty()) {
      // Nothing went before it and the POST waits still: it is the POST's JSON body.
      state_->json_answer = std::move(message);
      kept = true;
    } else {
      state_->queued_bytes += message.size();
      state_->messages.push_back(std::move(message));
      kept = true;
    }
    state_->ended = true;
    woken = state_->wake_locked();
  }
  // The answer is the last thing the session does for this request: whoever waits for it
  // may go on at once, on this thread, rather than wake another one.
  wake(std::move(woken), rt::Wake::here);
  return kept;
}

void EventQueue::finish() {
  std::list<State::Node> woken;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    woken = state_->wake_locked();
  }
  wake(std::move(woken), rt::Wake::post);
}

void EventQueue::cut() {
  std::list<State::Node> woken;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = state_->cut = true;
    woken = state_->wake_locked();
  }
  wake(std::move(woken), rt::Wake::post);
}

bool EventQueue::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

awaitable<std::optional<std::string>> EventQueue::decide(std::chrono::milliseconds hold) {
  std::shared_ptr<State> state = state_;
  bool decidable;
  {
    std::lock_guard lock(state->mutex);
    decidable = state->decidable();
  }
  if (!decidable) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, hold);
    std::weak_ptr<State> weak = state;
    timer->async_wait([timer, weak](boost::system::error_code) {
      auto s = weak.lock();
      if (!s) return;
      std::list<State::Node> woken;
      {
        std::lock_guard lock(s->mutex);
        if (s->decidable()) return;
        s->held_over = true;
        woken = s->wake_locked();
      }
      wake(std::move(woken), rt::Wake::post);
    });
    // Named before it is awaited (the awaiting rule in rt/runtime.hpp).
    auto ready = State::wait(std::weak_ptr<State>(state), [](State& s) -> std::optional<std::tuple<>> {
      if (s.decidable()) return std::tuple<>();
      return std::nullopt;
    });
    co_await std::move(ready);
  }
  std::lock_guard lock(state->mutex);
  if (state->json_answer && !state->cut) co_return std::exchange(state->json_answer, std::nullopt);
  state->streaming = true;
  co_return std::nullopt;
}

awaitable<std::optional<std::string>> EventQueue::next() {
  std::shared_ptr<State> state = state_;
  for (;;) {
    bool start_keep_alive = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->cut) co_return std::nullopt;
      if (!state->messages.empty()) {
        std::string message = std::move(state->messages.front());
        state->messages.pop_front();
        state->queued_bytes -= message.size();
        state->last_sent = Clock::now();
        co_return http::sse_event(message);
      }
      if (state->ended) co_return std::nullopt;
      if (state->keep_alive_due) {
        state->keep_alive_due = false;
        state->last_sent = Clock::now();
        co_return http::sse_comment("keep-alive");
      }
      if (!state->keep_alive_running) state->keep_alive_running = start_keep_alive = true;
    }
    if (start_keep_alive) {
      auto executor = co_await asio::this_coro::executor;
      Clock::time_point at;
      {
        std::lock_guard lock(state->mutex);
        at = state->last_sent + state->keep_alive;
      }
      arm_keep_alive(std::make_shared<asio::steady_timer>(executor), state, at);
    }
    auto ready = State::wait(std::weak_ptr<State>(state), [](State& s) -> std::optional<std::tuple<>> {
      if (s.pullable()) return std::tuple<>();
      return std::nullopt;
    });
    co_await std::move(ready);
  }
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
