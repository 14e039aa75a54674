#include "rt/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rt/cancel_token.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using rt_test::run;

TEST(Channel, DeliversOneSendersMessagesInOrder) {
  rt::Runtime rt(2);
  auto [tx, rx] = rt::unbounded_channel<int>();
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.send(i));
  // Half through try_recv, the rest through recv.
  for (int i = 0; i < kCount / 2; ++i) {
    auto r = rx.try_recv();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
  }
  auto rest = [](rt::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    for (int i = 0; i < kCount / 2; ++i) got.push_back(*co_await rx.recv());
    co_return got;
  };
  std::vector<int> got = run(rt, rest(rx));
  for (int i = 0; i < kCount / 2; ++i) EXPECT_EQ(got[i], kCount / 2 + i);
}

TEST(Channel, ManySendersOnManyThreadsLoseAndReorderNothing) {
  rt::Runtime rt(4);
  auto [tx, rx] = rt::unbounded_channel<std::pair<int, int>>();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;

  // The consumer is waiting before any sender starts, so it parks and is woken often.
  auto consumer = [](rt::Receiver<std::pair<int, int>> rx) -> awaitable<std::vector<int>> {
    std::vector<int> next(kThreads, 0);
    int misordered = 0;
    while (auto m = co_await rx.recv()) {
      auto [sender, seq] = *m;
      if (seq != next[sender]) ++misordered;
      next[sender] = seq + 1;
    }
    next.push_back(misordered);
    co_return next;
  };
  std::future<std::vector<int>> result = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    return run(rt, consumer(std::move(rx)));
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, s = tx] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(s.send({t, i}));
    });
  for (auto& t : threads) t.join();
  tx = rt::Sender<std::pair<int, int>>();  // the last sender goes: recv() ends the loop

  ASSERT_EQ(result.wait_for(rt_test::kHangLimit), std::future_status::ready);
  std::vector<int> next = result.get();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "sender " << t;
  EXPECT_EQ(next[kThreads], 0) << "messages out of order";
}

// Every way of closing: later sends fail, what was queued is still delivered, then the
// receiver sees the end.
struct CloseCase {
  const char* name;
  std::function<void(rt::Sender<int>& kept, rt::Sender<int>& other, rt::Receiver<int>& rx)> close;
  bool kept_sender_survives;
};

class ChannelClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ChannelClose, DrainsThenEnds) {
  rt::Runtime rt(2);
  auto [kept, rx] = rt::unbounded_channel<int>();
  rt::Sender<int> other = kept;
  ASSERT_TRUE(kept.send(1));
  ASSERT_TRUE(other.send(2));
  GetParam().close(kept, other, rx);
  if (GetParam().kept_sender_survives) {
    EXPECT_TRUE(kept.is_closed());
    EXPECT_FALSE(kept.send(3));
  }
  auto drain = [](rt::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    // And again: the end is sticky.
    if (co_await rx.recv()) got.push_back(-1);
    co_return got;
  };
  EXPECT_EQ(run(rt, drain(rx)), (std::vector<int>{1, 2}));
  auto r = rx.try_recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rt::TryRecvError::closed);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChannelClose,
    ::testing::Values(
        CloseCase{"receiver_close", [](auto&, auto&, auto& rx) { rx.close(); }, true},
        CloseCase{"sender_close", [](auto&, auto& other, auto&) { other.close(); }, true},
        CloseCase{"last_sender_dropped",
                  [](auto& kept, auto& other, auto&) {
                    kept = rt::Sender<int>();
                    other = rt::Sender<int>();
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A close must also wake a receiver that is already waiting.
TEST(Channel, ClosingWakesAWaitingReceiver) {
  rt::Runtime rt(2);
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  auto h = rt::spawn(rt.executor(), [&rx, parked = parked_tx]() -> awaitable<void> {
    parked.send(1);
    std::optional<int> got = co_await rx.recv();
    EXPECT_EQ(got, std::nullopt);
  });
  ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  tx.close();
  EXPECT_EQ(run(rt, h.join()), nullptr);
}

TEST(Channel, DroppingTheReceiverDropsQueuedMessagesAndRefusesSends) {
  auto witness = std::make_shared<int>(0);
  auto [tx, rx] = rt::unbounded_channel<std::shared_ptr<int>>();
  ASSERT_TRUE(tx.send(witness));
  ASSERT_TRUE(tx.send(witness));
  EXPECT_EQ(witness.use_count(), 3);
  { auto gone = std::move(rx); }
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(witness));
  EXPECT_EQ(witness.use_count(), 1);  // the refused value was dropped too
}

TEST(Channel, OffersPastTheCapacityAreDroppedAndCountedWhileSendsStillQueue) {
  rt::Runtime rt(2);
  auto [tx, rx] = rt::bounded_channel<int>(3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tx.offer(i), i < 3) << i;
  EXPECT_EQ(rx.refused(), 7u);
  // A send is for what must not be lost: it goes past the capacity.
  ASSERT_TRUE(tx.send(100));
  EXPECT_FALSE(tx.offer(11));
  EXPECT_EQ(rx.high_water(), 4u);
  std::vector<int> got;
  while (!rx.empty()) got.push_back(*rx.try_recv());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 100}));
  // Room again: offers queue and wake a waiting receiver.
  auto h = rt::spawn(rt.executor(), [&rx]() -> awaitable<void> {
    std::optional<int> next = co_await rx.recv();
    EXPECT_EQ(next, 12);
  });
  EXPECT_TRUE(tx.offer(12));
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_EQ(rx.refused(), 8u);
  EXPECT_EQ(rx.high_water(), 4u);
  // An unbounded channel never refuses an offer; a closed one refuses without counting.
  auto [open_tx, open_rx] = rt::unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(open_tx.offer(i));
  EXPECT_EQ(open_rx.refused(), 0u);
  rx.close();
  EXPECT_FALSE(tx.offer(13));
  EXPECT_EQ(rx.refused(), 8u);
}

// A message that says the same whenever it waits twice is queued once while it waits, and
// again once taken; others still queue beside it.
TEST(Channel, AUniqueSendIsNotQueuedWhileAnEqualMessageWaits) {
  auto [tx, rx] = rt::bounded_channel<std::string>(1);
  EXPECT_TRUE(tx.send_unique("tools"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(tx.send_unique("tools"));
  EXPECT_TRUE(tx.send_unique("prompts"));
  EXPECT_EQ(rx.high_water(), 2u);
  EXPECT_EQ(*rx.try_recv(), "tools");
  EXPECT_TRUE(tx.send_unique("tools"));
  EXPECT_EQ(*rx.try_recv(), "prompts");
  EXPECT_EQ(*rx.try_recv(), "tools");
  rx.close();
  EXPECT_FALSE(tx.send_unique("tools"));
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = rt::unbounded_channel<std::string>();
  auto r = rx.try_recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rt::TryRecvError::empty);
  tx.send("x");
  tx = rt::Sender<std::string>();
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "x");
  auto end = rx.try_recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::TryRecvError::closed);
}

TEST(Channel, CarriesMoveOnlyMessages) {
  rt::Runtime rt(2);
  auto [tx, rx] = rt::unbounded_channel<std::unique_ptr<int>>();
  std::thread producer([s = tx] { s.send(std::make_unique<int>(8)); });
  producer.join();
  auto v = run(rt, rx.recv());
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 8);
}

TEST(Channel, MovingASenderKeepsTheChannelOpenAndAssignmentReleasesTheOldOne) {
  auto [a_tx, a_rx] = rt::unbounded_channel<int>();
  auto [b_tx, b_rx] = rt::unbounded_channel<int>();
  rt::Sender<int> moved = std::move(a_tx);
  EXPECT_FALSE(moved.is_closed());
  EXPECT_TRUE(moved.send(1));
  // The only sender of `a` now points at `b`: `a` has no sender left.
  moved = b_tx;
  EXPECT_EQ(*a_rx.try_recv(), 1);
  auto end = a_rx.try_recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::TryRecvError::closed);
  EXPECT_TRUE(moved.send(2));
  EXPECT_EQ(*b_rx.try_recv(), 2);
  rt::Sender<int> empty;
  EXPECT_FALSE(empty.send(3));
}

// Receives until the end, saying on `ready` each time before it waits, and notes for each
// message whether the sender was still inside send() and on which thread it ran.
struct Seen {
  int value;
  bool inside_send;
  std::thread::id thread;
};

awaitable<void> note_each(rt::Receiver<int> rx, rt::Sender<int> ready, const std::atomic<bool>& in_send,
                          std::vector<Seen>& seen) {
  for (;;) {
    ready.send(0);
    auto v = co_await rx.recv();
    if (!v) co_return;
    seen.push_back(Seen{*v, in_send.load(), std::this_thread::get_id()});
  }
}

// One worker runs everything in turn, so a receiver that said it is ready is parked by
// the time the sender goes on.
std::vector<Seen> send_from_a_task(rt::Wake wake) {
  rt::Runtime rt(1);
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto [ready_tx, ready_rx] = rt::unbounded_channel<int>();
  std::atomic<bool> in_send{false};
  std::vector<Seen> seen;
  auto receiver = rt::spawn(rt.executor(), [&, rx = std::move(rx), ready = ready_tx]() mutable {
    return note_each(std::move(rx), ready, in_send, seen);
  });
  auto sender = [](rt::Sender<int> tx, rt::Receiver<int>& ready, std::atomic<bool>& in_send,
                   rt::Wake wake) -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      (void)co_await ready.recv();
      in_send = true;
      EXPECT_TRUE(tx.send(i, wake));
      in_send = false;
    }
  };
  run(rt, sender(std::move(tx), ready_rx, in_send, wake));
  EXPECT_EQ(run(rt, receiver.join()), nullptr);
  return seen;
}

TEST(Channel, WakeHereResumesAFreeReceiverInsideSend) {
  std::vector<Seen> seen = send_from_a_task(rt::Wake::here);
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].value, i);
    EXPECT_TRUE(seen[i].inside_send) << "message " << i;
  }
}

TEST(Channel, WakePostResumesTheReceiverOnlyAfterSend) {
  std::vector<Seen> seen = send_from_a_task(rt::Wake::post);
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].value, i);
    EXPECT_FALSE(seen[i].inside_send) << "message " << i;
  }
}

// Off the runtime's threads there is nowhere to run the receiver inline: it resumes on its
// own executor, as with Wake::post.
TEST(Channel, WakeHereFromAnotherThreadResumesTheReceiverOnAWorker) {
  rt::Runtime rt(1);
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto [ready_tx, ready_rx] = rt::unbounded_channel<int>();
  std::atomic<bool> in_send{false};
  std::vector<Seen> seen;
  auto receiver = rt::spawn(rt.executor(), [&, rx = std::move(rx), ready = ready_tx]() mutable {
    return note_each(std::move(rx), ready, in_send, seen);
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rt.block_on(ready_rx.recv()));
    EXPECT_TRUE(tx.send(i, rt::Wake::here));
  }
  tx = rt::Sender<int>();
  ASSERT_TRUE(receiver.wait_for(rt_test::kHangLimit));
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].value, i);
    EXPECT_NE(seen[i].thread, std::this_thread::get_id());
  }
}

// A message that arrives in the same instant as the recv() is cancelled must stay in the
// channel. Both happen in one step of the task's strand, so the order is fixed: the token
// wins, and the recv() has been woken but not yet resumed when it is cancelled.
TEST(Channel, ACancelledRecvNeverConsumesAMessage) {
  rt::Runtime rt(4);
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto task = [](rt::Sender<int> tx, rt::Receiver<int>& rx) -> awaitable<std::size_t> {
    rt::CancelToken token;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::post(ex, [token, tx] {
      token.cancel();
      tx.send(7);
    });
    auto r = co_await (token.cancelled() || rx.recv());
    co_return r.index();
  };
  auto h_result = run(rt, task(tx, rx));
  EXPECT_EQ(h_result, 0u) << "the token should have won";
  auto left = rx.try_recv();
  ASSERT_TRUE(left) << "the cancelled recv() swallowed the message";
  EXPECT_EQ(*left, 7);
}

// Repeatedly racing recv() against a token that wins must neither lose messages nor leave
// stale waiters that would steal them.
TEST(Channel, RecvRacedInALoopDeliversEverything) {
  rt::Runtime rt(4);
  auto [tx, rx] = rt::unbounded_channel<int>();
  constexpr int kRounds = 300;
  std::thread producer([s = tx] {
    for (int i = 0; i < kRounds; ++i) s.send(i);
  });
  auto consume = [](rt::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (got.size() < std::size_t{kRounds}) {
      rt::CancelToken round;
      auto ex = co_await boost::asio::this_coro::executor;
      boost::asio::post(ex, [round] { round.cancel(); });
      auto r = co_await (round.cancelled() || rx.recv());
      if (r.index() == 1) got.push_back(*std::get<1>(r));
    }
    co_return got;
  };
  std::vector<int> got = run(rt, consume(rx));
  producer.join();
  ASSERT_EQ(got.size(), std::size_t{kRounds});
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
