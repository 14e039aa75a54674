/*
 * Checks that cancelling a sign-in removes its registry entry, whatever its slot holds, and stops
 * a task still running. The fixture puts hand-made slots straight into the registry, so no server
 * or browser is needed. The tests then cancel by id and read the map.
 */
#include "oauth/flows.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class Flows : public ::testing::Test {
 protected:
  void put(const std::string& id, oauth::FlowSlot slot) {
    rt.block_on([](oauth::OAuthFlows& f, std::string id, oauth::FlowSlot slot) -> asio::awaitable<void> {
      // The map is changed under the registry's mutex, held until the coroutine ends.
      auto guard = co_await f.registry().mutex.lock();
      f.registry().flows[id] = std::move(slot);
    }(flows, id, std::move(slot)));
  }
  rt::Runtime rt{2};
  oauth::OAuthFlows flows;
};

TEST_F(Flows, CancellingAPendingSignInStopsItsTask) {
  // Sleeps far longer than the 10 s wait below, so only an abort can end it in time.
  auto task = rt::spawn(rt.executor(), []() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 60s);
    co_await t.async_wait(asio::use_awaitable);
  });
  put("f1", {oauth::FlowSlot::Pending{task}});
  put("f2", {oauth::FlowSlot::Done{secrets::OAuthCreds{"c", nullptr}}});
  rt.block_on(flows.cancel("f1"));
  EXPECT_TRUE(task.wait_for(10s));
  EXPECT_NE(task.outcome(), nullptr);  // aborted, not finished on its own
  EXPECT_EQ(flows.registry().flows.count("f1"), 0u);

  rt.block_on(flows.cancel("f2"));  // a finished one's credentials are dropped
  rt.block_on(flows.cancel("never-made"));
  rt.block_on(flows.cancel(""));
  EXPECT_TRUE(flows.registry().flows.empty());
}

TEST_F(Flows, APendingSlotWithoutItsTaskYetIsRemovedToo) {
  put("f", {oauth::FlowSlot::Pending{}});
  rt.block_on(flows.cancel("f"));
  EXPECT_TRUE(flows.registry().flows.empty());
}

}  // namespace
