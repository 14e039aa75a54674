#pragma once
// Keeps a command's answer behind the events sent before it. The server's progress
// notifications reach the manager before the result they precede, but they travel to the
// page through the pump while the answer goes straight back: without this, a run's last
// progress could arrive after its result. Thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace app {

class EventOrder {
 public:
  // `sent` reads how many events the pump's channel has queued so far.
  explicit EventOrder(std::function<std::uint64_t()> sent) : sent_(std::move(sent)) {}

  // Runs `job` (on the pump's thread, or here) once every event sent until now has been
  // handed to the page.
  void after_sent_events(std::function<void()> job);

  // The pump has handed one more event on (or dropped it); runs the jobs now due.
  void delivered();
  // The pump has ended: nothing more will be delivered, so nothing waits any longer.
  void finished();

 private:
  struct Waiting {
    std::uint64_t target;
    std::function<void()> job;
  };

  std::function<std::uint64_t()> sent_;
  std::mutex mutex_;
  std::uint64_t delivered_ = 0;
  bool finished_ = false;
  std::vector<Waiting> waiting_;
};

}  // namespace app
