#include "rt/cancel_token.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include "rt/detail/wait_queue.hpp"

namespace rt {

struct CancelToken::State : detail::WaitCore<> {
  std::stop_source source;
  // A child keeps its ancestors, so that dropping a middle token does not cut its
  // descendants off from the root. Parents reach children only weakly (parent_link), so
  // a long-lived parent keeps no dead children.
  std::shared_ptr<State> parent;
  // Cancels this state when the parent's source stops. Last member: destroyed first.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;

  void cancel() {
    if (!source.request_stop()) return;  // someone else got there first
    std::list<Node> woken;
    {
      std::lock_guard lock(mutex);
      woken = waiters.take_all();
    }
    for (auto& w : woken) w->complete({});
  }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancelToken::cancel() const {
  // An on_cancel callback may drop the last token; keep the state alive until done.
  auto state = state_;
  state->cancel();
}

bool CancelToken::is_cancelled() const noexcept { return state_->source.stop_requested(); }

CancelToken CancelToken::child() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  std::weak_ptr<State> weak = child;
  // Runs at once when this token is already cancelled.
  child->parent_link.emplace(state_->source.get_token(), [weak] {
    if (auto s = weak.lock()) s->cancel();
  });
  return CancelToken(std::move(child));
}

boost::asio::awaitable<void> CancelToken::cancelled() const {
  return State::wait(std::weak_ptr<State>(state_), [](State& s) -> std::optional<std::tuple<>> {
    if (s.source.stop_requested()) return std::tuple<>();
    return std::nullopt;
  });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) const {
  Registration r;
  r.callback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      state_->source.get_token(), std::move(callback));
  return r;
}

std::stop_token CancelToken::stop_token() const noexcept { return state_->source.get_token(); }

}  // namespace rt
