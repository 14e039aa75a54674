// The disk steps of the asynchronous commands run on the blocking pool: with one worker
// thread, the runtime still runs other tasks while a command waits inside a vault read.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "commands/server_config.hpp"
#include "commands/server_connection.hpp"
#include "fixture.hpp"
#include "recorders.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace commands;
using namespace std::chrono_literals;
using testing_support::fixture_script;
using testing_support::in_background;

class DiskWork : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  DiskWork() : StateFixture(1) { state.mcp.inner()->login_path = [] { return std::optional<std::string>(); }; }
  ~DiskWork() override {
    for (const auto& id : rt.block_on(state.mcp.connected_ids())) rt.block_on(state.mcp.disconnect(id));
  }

  store::ServerConfig added() {
    store::TransportConfig t{store::TransportConfig::Stdio{"node", {fixture_script("echo.mjs")}, {}}};
    auto r = rt.block_on(server_add_inner(state, "srv", std::move(t), {}));
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }

  testing_support::RecordingApp app;
};

boost::asio::awaitable<int> on_a_worker() { co_return 1; }

TEST_F(DiskWork, AVaultReadHoldsNoWorker) {
  struct Case {
    std::string name;
    std::function<std::future<bool>(const store::ServerConfig&)> start;
  };
  auto ok = [](auto task) -> boost::asio::awaitable<bool> {
    auto r = co_await std::move(task);
    co_return r.ok();
  };
  const std::vector<Case> cases = {
      {"add", [&](const store::ServerConfig&) {
         store::TransportConfig t{store::TransportConfig::Stdio{"node", {"x"}, {}}};
         return in_background(rt, ok(server_add_inner(state, "other", std::move(t), {})));
       }},
      {"update", [&](const store::ServerConfig& s) { return in_background(rt, ok(server_update(app, state, s, {}))); }},
      {"connect", [&](const store::ServerConfig& s) { return in_background(rt, ok(server_connect(app, state, s.id))); }},
      {"delete", [&](const store::ServerConfig& s) { return in_background(rt, ok(server_delete(app, state, s.id))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = added();
    // The vault held as a slow disk would hold its read (only a regular file is read, so
    // the file itself cannot stall it): the command waits for the vault's lock.
    auto vault = std::make_optional(state.secrets.lock());
    auto running = c.start(srv);
    std::this_thread::sleep_for(300ms);
    ASSERT_NE(running.wait_for(0s), std::future_status::ready) << "the command did not wait for the vault";
    // The command waits for its read; the only worker must still be free.
    auto probe = in_background(rt, on_a_worker());
    EXPECT_EQ(probe.wait_for(20s), std::future_status::ready);
    vault.reset();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(running.get());
  }
}

// The look-up of the server waits for the data lock (held here as by a save in its
// fsync) on the blocking pool too.
TEST_F(DiskWork, ALookUpOfTheServerHoldsNoWorker) {
  auto srv = added();
  std::future<CommandResult<void>> running;
  {
    auto held = state.data.lock();
    running = in_background(rt, server_connect(app, state, srv.id));
    auto probe = in_background(rt, on_a_worker());
    EXPECT_EQ(probe.wait_for(20s), std::future_status::ready);
  }
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  auto connected = running.get();
  EXPECT_TRUE(connected.ok()) << connected.error();
}

}  // namespace
