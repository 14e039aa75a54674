#include "rt/spawn.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <tuple>

#include "rt/detail/wait_queue.hpp"

namespace rt {
namespace detail {

using TaskStrand = boost::asio::strand<boost::asio::any_io_executor>;

class TaskState : public WaitCore<> {
 public:
  explicit TaskState(TaskStrand strand) : strand_(std::move(strand)) {}

  // finished and outcome are guarded by mutex; outcome never changes once finished.
  bool finished = false;
  std::exception_ptr outcome;
  std::condition_variable done;  // for the blocking waits
  std::atomic<bool> abort_requested{false};
  // Emitted and cleared only on the task's strand, or once nothing runs there any more.
  boost::asio::cancellation_signal signal;

  // The strand to deliver abort() on while the task runs. Dropped at the end: a strand
  // must not outlive its execution context, and a handle may.
  std::optional<TaskStrand> strand() {
    std::lock_guard lock(mutex);
    return strand_;
  }

  void finish(std::exception_ptr e) {
    std::list<Node> joiners;
    std::optional<TaskStrand> strand;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      outcome = std::move(e);
      joiners = waiters.take_all();
      strand.swap(strand_);
    }
    done.notify_all();
    for (auto& j : joiners) j->complete({});
  }

 private:
  std::optional<TaskStrand> strand_;
};

}  // namespace detail

namespace {

using detail::TaskState;
using detail::TaskStrand;

std::exception_ptr aborted() {
  return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
}

// The co_spawn completion handler. It carries the cancellation slot itself rather than
// through bind_cancellation_slot, so asio's per-task cancellation proxy stores no executor.
class TaskCompletion {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  explicit TaskCompletion(std::shared_ptr<TaskState> state)
      : state_(std::move(state)), slot_(state_->signal.slot()) {}
  TaskCompletion(TaskCompletion&&) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) = delete;

  // Dropped without being called: the task's frames were destroyed with its executor.
  ~TaskCompletion() {
    if (!state_) return;
    // The frames are gone, so nothing uses the slot's handlers any more; they may hold
    // strands, which must go before the execution context does.
    state_->signal.slot().clear();
    state_->finish(aborted());
  }

  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(std::exception_ptr e) {
    std::shared_ptr<TaskState> s = std::move(state_);
    s->finish(std::move(e));
  }

 private:
  std::shared_ptr<TaskState> state_;
  cancellation_slot_type slot_;
};

boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState> state, boost::asio::awaitable<void> task) {
  // co_spawn dispatches, which from a worker would run the body inside spawn(), under
  // whatever locks its caller holds. Start through the queue instead.
  co_await boost::asio::post(boost::asio::use_awaitable);
  // abort() may come before the task first runs. Its emission queues on the strand behind
  // the start, so without this check the body would run up to its first wait.
  if (state->abort_requested.load()) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_await std::move(task);
}

// The body of a task whose start was deferred to the spawning thread: it already runs in a
// handler of its own, outside spawn() and its caller's locks, so it starts at once.
boost::asio::awaitable<void> run_started(std::shared_ptr<TaskState> state, boost::asio::awaitable<void> task) {
  if (state->abort_requested.load()) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_await std::move(task);
}

// The deferred start of a task. Dropped unrun (the runtime went first), the task counts as
// ended with operation_aborted, as one whose frames go with the runtime.
class DeferredStart {
 public:
  DeferredStart(TaskStrand strand, std::shared_ptr<TaskState> state, boost::asio::awaitable<void> task)
      : strand_(std::move(strand)), state_(std::move(state)), task_(std::move(task)) {}
  DeferredStart(DeferredStart&&) noexcept = default;
  DeferredStart& operator=(DeferredStart&&) = delete;
  ~DeferredStart() {
    if (state_) state_->finish(aborted());
  }

  void operator()() {
    std::shared_ptr<TaskState> state = std::move(state_);
    // On the task's strand already, so co_spawn runs the body inside this handler.
    boost::asio::co_spawn(strand_, run_started(state, std::move(task_)), TaskCompletion(state));
  }

 private:
  TaskStrand strand_;
  std::shared_ptr<TaskState> state_;
  boost::asio::awaitable<void> task_;
};

TaskStrand task_strand(const boost::asio::any_io_executor& ex) {
  if (const auto* parent = ex.target<TaskStrand>()) return boost::asio::make_strand(parent->get_inner_executor());
  return boost::asio::make_strand(ex);
}

boost::asio::awaitable<std::exception_ptr> join_task(std::shared_ptr<TaskState> state) {
  if (!state) co_return nullptr;
  // Named before it is awaited (the awaiting rule in rt/runtime.hpp).
  auto ended = TaskState::wait(std::weak_ptr<TaskState>(state), [](TaskState& t) -> std::optional<std::tuple<>> {
    if (t.finished) return std::tuple<>();
    return std::nullopt;
  });
  co_await std::move(ended);
  std::exception_ptr outcome;
  {
    std::lock_guard lock(state->mutex);
    outcome = state->outcome;
  }
  co_return outcome;
}

}  // namespace

AbortHandle spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task, Start start) {
  return detail::start_on(task_strand(ex), std::move(task), start);
}

AbortHandle spawn_on(const boost::asio::any_io_executor& strand, boost::asio::awaitable<void> task) {
  if (const auto* shared = strand.target<TaskStrand>()) return detail::start_on(*shared, std::move(task));
  return spawn(strand, std::move(task));
}

AbortHandle detail::start_on(TaskStrand strand, boost::asio::awaitable<void> task, Start start) {
  auto state = std::make_shared<TaskState>(strand);
  if (start == Start::after_caller) {
    // Deferred, not posted: on a worker the start waits in this thread's own queue until
    // the running handler returns, and this thread takes it next.
    boost::asio::defer(strand, DeferredStart(strand, state, std::move(task)));
  } else {
    boost::asio::co_spawn(strand, run_task(state, std::move(task)), TaskCompletion(state));
  }
  return AbortHandle(std::move(state));
}

void AbortHandle::abort() const {
  if (!state_ || state_->abort_requested.exchange(true)) return;
  std::optional<TaskStrand> strand = state_->strand();
  if (!strand) return;  // already finished
  boost::asio::post(*strand, [state = state_] {
    {
      std::lock_guard lock(state->mutex);
      if (state->finished) return;  // the slot's handlers are stale by now
    }
    // Not under the mutex: the emission runs cancellation handlers, which may join.
    state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool AbortHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

boost::asio::awaitable<std::exception_ptr> AbortHandle::join() const { return join_task(state_); }

std::exception_ptr AbortHandle::wait() const {
  if (!state_) return nullptr;
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->finished; });
  return state_->outcome;
}

bool AbortHandle::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->done.wait_for(lock, timeout, [&] { return state_->finished; });
}

std::exception_ptr AbortHandle::outcome() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->outcome;
}

}  // namespace rt
