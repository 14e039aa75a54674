#pragma once
// The one way into the GTK main thread from any other thread: a FIFO of jobs run there in
// the order they were posted. Posting never waits on the main thread (a short lock
// around a queue push), so it is safe under any lock of the caller.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Job = std::function<void()>;

  // Jobs posted after close() are dropped; close() runs on the main thread at shutdown.
  void post(Job job);
  void close();

 private:
  static int drain_source(void* self);
  void drain();

  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace shell
