// Events to the page's listeners, and the queue that carries them to the main thread.

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/event_hub.hpp"
#include "shell/main_queue.hpp"

namespace {

// Checks the event hub by collecting the texts it passes to its callback, and the main queue by
// posting jobs and iterating GLib's default main context. The two are tested separately. Posted
// jobs run when a test iterates that context, so the queue tests pump it by hand before looking at
// results.
TEST(EventHub, EachListenerOfTheEventGetsOneDeliveryInEmitOrder) {
  std::vector<std::string> delivered;
  shell::EventHub hub([&](std::string text) { delivered.push_back(std::move(text)); });
  const auto a = hub.listen("server-status", 7);
  const auto b = hub.listen("server-status", 9);
  hub.listen("proxy-flow", 11);
  hub.emit("server-status", R"({"id":"s1","status":"connecting"})");
  hub.emit("server-health", R"({"id":"s1"})");  // nobody listens
  hub.unlisten("server-status", a);
  hub.unlisten("proxy-flow", b);  // an id of another event changes nothing
  hub.emit("server-status", R"({"id":"s1","status":"connected"})");
  // The id stays 2 in both deliveries to handler 9, so it identifies the listener, not the
  // delivery.
  const std::vector<std::string> expected = {
      R"({"handler":7,"message":{"event":"server-status","id":1,"payload":{"id":"s1","status":"connecting"}}})",
      R"({"handler":9,"message":{"event":"server-status","id":2,"payload":{"id":"s1","status":"connecting"}}})",
      R"({"handler":9,"message":{"event":"server-status","id":2,"payload":{"id":"s1","status":"connected"}}})",
  };
  EXPECT_EQ(delivered, expected);
  hub.clear();
  hub.emit("server-status", "{}");
  EXPECT_EQ(delivered.size(), 3u);
}

TEST(EventHub, AnEventNameIsWrittenAsAJsonString) {
  std::vector<std::string> delivered;
  shell::EventHub hub([&](std::string text) { delivered.push_back(std::move(text)); });
  hub.listen("a\"b\\c", 1);
  // The payload goes in as ready JSON, so null appears without quotes, while the event name is
  // escaped.
  hub.emit("a\"b\\c", "null");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], R"({"handler":1,"message":{"event":"a\"b\\c","id":1,"payload":null}})");
}

// Runs the default main context until `done` or a bounded number of iterations.
void pump_until(const std::function<bool()>& done) {
  // FALSE makes each iteration return at once when nothing is pending, and the bound turns a lost
  // job into a failed check instead of a hang.
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, JobsFromManyThreadsRunOnTheMainContextInEachThreadsOrder) {
  auto queue = std::make_shared<shell::MainQueue>();
  const std::thread::id main = std::this_thread::get_id();
  // Has no lock, like off_main: both rely on the jobs running on the main thread alone.
  std::vector<std::pair<int, int>> ran;
  bool off_main = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The jobs run after these loops have ended, so t and i are captured by copy.
      for (int i = 0; i < 500; ++i)
        queue->post([&, t, i] {
          if (std::this_thread::get_id() != main) off_main = true;
          ran.emplace_back(t, i);
        });
    });
  }
  // Joining before pumping requires that post() does not wait for its job to run; otherwise this
  // would deadlock.
  for (auto& th : threads) th.join();
  pump_until([&] { return ran.size() == 2000; });
  ASSERT_EQ(ran.size(), 2000u);
  EXPECT_FALSE(off_main);
  // Holds the next number expected from each thread. Jobs of different threads may interleave
  // freely.
  std::vector<int> next(4, 0);
  for (auto [t, i] : ran) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(MainQueue, NothingRunsAfterClose) {
  auto queue = std::make_shared<shell::MainQueue>();
  int ran = 0;
  queue->post([&] { ++ran; });
  // Closing must also drop the job that is already queued, not just refuse later ones.
  queue->close();
  queue->post([&] { ++ran; });
  // There is no event to wait for, so a fixed number of non-blocking iterations gives a stray job
  // the chance to run.
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, 0);
}

}  // namespace
