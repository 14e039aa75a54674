// The proxy's commands on a real application state: real listeners on loopback, the real
// MCP handler behind them, a real vault and state file, and the status events and usage
// events they send.

#include "commands/proxy_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "commands/proxy_token.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "proxy_client.hpp"
#include "support/free_port.hpp"
#include "support/refusing_port.hpp"
#include "telemetry/posthog.hpp"
#include "telemetry/switches.hpp"

namespace {

using namespace commands;
using proxy::StatusEvent;
using testing_support::free_port;

// The tests that use this entry look only at its id, its name and the kind of transport, which
// shows up as the label "stdio".
store::ServerConfig stdio_server(std::string id, std::string name) {
  return {std::move(id), std::move(name), {store::TransportConfig::Stdio{"node", {"x.mjs"}, {}}}};
}
// endpoints_for is handed only the list and the connected ids, so nothing has to listen at this
// address.
store::ServerConfig http_server(std::string id, std::string name) {
  return {std::move(id), std::move(name), {store::TransportConfig::Http{"http://127.0.0.1:1/mcp", {}, {}, {}}}};
}

// The order is host mode, custom host, port, auth mode. Three of the four are strings, so swapping
// two of them still compiles and quietly tests something else.
store::ProxyConfig proxy_config(std::string host_mode, std::string custom_host, std::uint16_t port, std::string auth) {
  return {std::move(host_mode), std::move(custom_host), port, std::move(auth)};
}

TEST(ValidateProxyConfig, TheFirstBrokenRuleInOrder) {
  // The port is an unsigned 16-bit number, so 0 is the only value that can break this rule; 1 and
  // 65535 are the accepted ends.
  const std::string port = "port must be between 1 and 65535";
  struct Case {
    store::ProxyConfig config;
    std::optional<std::string> error;
  } cases[] = {
      {proxy_config("loopback", "", 8787, "bearer"), std::nullopt},
      {proxy_config("any", "", 1, "none"), std::nullopt},
      {proxy_config("custom", "10.0.0.7", 65535, "bearer"), std::nullopt},
      // The custom host is not checked, not even when it is no host at all.
      {proxy_config("custom", "", 80, "none"), std::nullopt},
      {proxy_config("custom", "not a host \"\\", 80, "none"), std::nullopt},
      {proxy_config("loopback", "", 0, "bearer"), port},
      // The port comes first, whatever else is wrong.
      {proxy_config("LAN", "", 0, "Bearer"), port},
      // Then the host mode, before the auth mode.
      {proxy_config("LAN", "", 8787, "Bearer"), "unknown host mode \"LAN\""},
      {proxy_config("Loopback", "", 8787, "bearer"), "unknown host mode \"Loopback\""},
      {proxy_config("", "", 8787, "bearer"), "unknown host mode \"\""},
      {proxy_config("any ", "", 8787, "bearer"), "unknown host mode \"any \""},
      {proxy_config("a\"b\\c", "", 8787, "bearer"), "unknown host mode \"a\\\"b\\\\c\""},
      {proxy_config("x\ny\tz\r" "\x01" "\x7f", "", 8787, "bearer"),
       "unknown host mode \"x\\ny\\tz\\r\\u{1}\\u{7f}\""},
      {proxy_config(std::string("any\0", 4), "", 8787, "bearer"), "unknown host mode \"any\\0\""},
      {proxy_config("loopback", "", 8787, "Bearer"), "unknown auth mode \"Bearer\""},
      {proxy_config("any", "", 8787, ""), "unknown auth mode \"\""},
      {proxy_config("custom", "h", 8787, "oauth"), "unknown auth mode \"oauth\""},
      {proxy_config("loopback", "", 8787, "none\n"), "unknown auth mode \"none\\n\""},
      {proxy_config("loopback", "", 8787, "\"none\""), "unknown auth mode \"\\\"none\\\"\""},
      // Text beyond ASCII is shown as it is.
      {proxy_config("loopback", "", 8787, "b\xC3\xA9" "arer"), "unknown auth mode \"b\xC3\xA9" "arer\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_proxy_config(c.config), c.error) << c.config.host_mode << " " << c.config.auth;
}

// The entry that stands for all servers together. It has no server id and no transport label, its
// slug is empty and its path is the bare prefix.
EndpointInfo aggregate(const char* status) { return {std::nullopt, "All servers", "", "/mcp/", status, std::nullopt}; }

// Slugs are made from names and must be unique in the list: the second "Files" becomes "files-2",
// while the third name is put in lower case, its umlaut included, and its space turns into a
// hyphen. The aggregate counts as connected as soon as one configured server is.
TEST(EndpointsFor, TheAggregateFirstThenEachServerWithItsSlugAndState) {
  const std::vector<store::ServerConfig> servers = {stdio_server("s1", "Files"), http_server("s2", "Files"),
                                                    http_server("s3", "\xC3\x9C" "ber Server")};
  // Builds the whole expected list for one combination of states. Only the four status values
  // change between cases; names, slugs, paths and labels must not depend on who is connected.
  auto entries = [](const char* aggregate_status, const char* s1, const char* s2, const char* s3) {
    return std::vector<EndpointInfo>{
        aggregate(aggregate_status),
        {"s1", "Files", "files", "/mcp/files", s1, "stdio"},
        {"s2", "Files", "files-2", "/mcp/files-2", s2, "http"},
        // The path holds the slug as it is, not percent-encoded.
        {"s3", "\xC3\x9C" "ber Server", "\xC3\xBC" "ber-server", "/mcp/\xC3\xBC" "ber-server", s3, "http"},
    };
  };
  const char* on = "connected";
  const char* off = "disconnected";
  struct Case {
    // Ids must match exactly: another case, a trailing blank or a mere prefix of "s1" connects
    // nothing. With "ghost" and "s2", the aggregate is on because of "s2" alone. The order of the
    // ids makes no difference to the order of the entries.
    std::vector<std::string> connected;
    std::vector<EndpointInfo> expected;
  } cases[] = {
      {{}, entries(off, off, off, off)},
      // An id that no configured server has counts for nothing.
      {{"ghost"}, entries(off, off, off, off)},
      {{"S1", "s1 ", "s"}, entries(off, off, off, off)},
      {{"ghost", "s2"}, entries(on, off, on, off)},
      {{"s3", "s1"}, entries(on, on, off, on)},
      {{"s1", "s2", "s3"}, entries(on, on, on, on)},
  };
  for (const auto& c : cases) {
    std::string ids;
    for (const auto& id : c.connected) ids += id + ",";
    EXPECT_EQ(endpoints_for(servers, c.connected), c.expected) << ids;
  }
  // Without servers the aggregate entry is still there, and an unknown id does not turn it on.
  EXPECT_EQ(endpoints_for({}, {"ghost"}), std::vector<EndpointInfo>{aggregate(off)});
}

// Comparing the written text fixes the order of the keys as well as their values, and shows that
// an absent id or label is written as null and not left out.
TEST(EndpointsFor, KeysInOrderWithNullsForTheAggregate) {
  const auto list = endpoints_for({stdio_server("s1", "Files")}, {"s1"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(jsonio::dump_compact(to_json(list[0])),
            R"({"serverId":null,"name":"All servers","slug":"","path":"/mcp/","status":"connected","transportLabel":null})");
  EXPECT_EQ(jsonio::dump_compact(to_json(list[1])),
            R"({"serverId":"s1","name":"Files","slug":"files","path":"/mcp/files","status":"connected","transportLabel":"stdio"})");
}

// Collects the two kinds of output the commands have: proxy events arrive through a channel and
// are read by statuses(), usage events go through a delivery hook into a list. Everything else is
// checked on the fixture's state and on the file it saves.
class ProxyCommands : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  ProxyCommands() {
    state.proxy.set_handler_maker(proxy::handler::proxy_handler_maker());
    auto [tx, rx] = rt::unbounded_channel<proxy::ProxyEvent>();
    state.proxy.set_event_sink(std::move(tx));
    events = std::move(rx);
    telemetry::posthog::set_distinct_id("install-1");
    // The hook captures this fixture and fills its list under the mutex, so whoever reads the list
    // has to take the same lock.
    telemetry::posthog::set_delivery([this](nlohmann::json body) {
      std::lock_guard g(m);
      delivered.push_back(std::move(body));
    });
    // Another global that outlives the fixture. The tests below expect usage events, so it is on
    // while they run and off again in the destructor.
    telemetry::ANALYTICS_ENABLED = true;
  }
  ~ProxyCommands() override {
    telemetry::ANALYTICS_ENABLED = false;
    // The hook points into this object, so it is removed before the members it writes to are
    // destroyed.
    telemetry::posthog::set_delivery(nullptr);
    // Stopping belongs in the destructor body: the runtime that carries out the stop comes from
    // the base class and is still alive here.
    rt.block_on(state.proxy.stop());
    // Ended sessions stay in the registry until the clients are next read, and each holds
    // its handler, which holds the proxy state: reading them here breaks that cycle.
    state.proxy.downstream_clients();
  }

  // This wrapper and those below wait for their command to finish, so a test can look at the state
  // and the collected events right after the call.
  ProxyStatus status() { return rt.block_on(proxy_status(state)); }
  CommandResult<ProxyStatus> start() { return rt.block_on(proxy_start(state)); }
  ProxyStatus stop() { return rt.block_on(proxy_stop(state)); }
  CommandResult<ProxyStatus> set_config(store::ProxyConfig c) { return rt.block_on(proxy_set_config(state, c)); }
  bool running() { return rt.block_on(state.proxy.is_running()); }

  // Starts on a port the system picks; the settings say port 0, which only a test can store.
  ProxyStatus start_on_any_port(std::string auth = "bearer") {
    {
      // The inner block gives up the guard on the data before start() runs, because a start
      // changes the same data when it sets the auto-start flag.
      auto data = state.data.lock();
      data->proxy.port = 0;
      data->proxy.auth = std::move(auth);
    }
    auto r = start();
    // Throwing makes GoogleTest fail the calling test at once, so callers can use the returned
    // status without checking it.
    if (!r) throw std::runtime_error("start failed: " + r.error());
    return *r;
  }

  // The status events sent since the last call.
  std::vector<StatusEvent> statuses() {
    std::vector<StatusEvent> out;
    for (;;) {
      auto e = events.try_recv();
      if (!e.ok()) break;
      // Events of other kinds are taken off the channel and dropped. A call whose result is
      // ignored therefore clears the channel, so that the next call returns only what came later.
      if (auto* s = std::get_if<StatusEvent>(&*e)) out.push_back(*s);
    }
    return out;
  }
  std::vector<std::string> usage_events() {
    std::lock_guard g(m);
    std::vector<std::string> out;
    for (const auto& d : delivered) out.push_back(d["event"]);
    return out;
  }
  // Reads the flag in memory. Tests that care about the saved copy ask reloaded() instead, since
  // the two differ after a failed save.
  bool auto_start() { return state.data.lock()->auto_restore.auto_start_proxy; }

  rt::Receiver<proxy::ProxyEvent> events;
  std::mutex m;
  std::vector<nlohmann::json> delivered;
};

// A page loaded anew reads the status first: it carries how many flows the recorder dropped,
// so the count shows before the next drop sends a notice.
TEST_F(ProxyCommands, TheStatusCountsTheFlowsTheRecorderDropped) {
  EXPECT_EQ(status().flows_not_recorded, 0u);
  // Every blocking thread is held, so the recorder counts nothing and its queue fills.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // These waits must occupy the whole pool. With one thread free the recorder could take flows off
  // its queue, and fewer than seven would be dropped.
  for (int i = 0; i < 4; ++i) boost::asio::post(rt.blocking_executor(), [released] { released.wait(); });
  constexpr std::size_t kBeyond = 7;
  // The first kRecorderWaiting flows fill the queue and the seven after them find no room, which
  // gives the exact count expected below.
  for (std::size_t i = 0; i < proxy::kRecorderWaiting + kBeyond; ++i) {
    state.proxy.record_flow(proxy::rejected_flow("/mcp", "POST /mcp", "flooder", 401, "{}"));
  }
  // The threads are let go before the wait for the recorder. The other way round, the test would
  // wait for work that no thread is free to do.
  release.set_value();
  rt.block_on(state.proxy.recorded());
  const ProxyStatus s = status();
  EXPECT_EQ(s.flows_not_recorded, kBeyond);
  EXPECT_EQ(to_json(s)["flowsNotRecorded"], kBeyond);
}

TEST_F(ProxyCommands, TheDefaultStatusWithoutATokenOrAConnection) {
  state.data.lock()->servers = {stdio_server("s1", "Files")};
  const ProxyStatus s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 8787);
  EXPECT_EQ(s.config, store::ProxyConfig{});
  EXPECT_EQ(s.token_masked, std::nullopt);
  EXPECT_TRUE(s.clients.empty());
  // The reply's keys in their order, the endpoints' with them.
  EXPECT_EQ(jsonio::dump_compact(to_json(s)),
            R"({"running":false,"host":"127.0.0.1","port":8787,)"
            R"("config":{"hostMode":"loopback","customHost":"","port":8787,"auth":"bearer"},)"
            R"("endpoints":[{"serverId":null,"name":"All servers","slug":"","path":"/mcp/","status":"disconnected",)"
            R"("transportLabel":null},{"serverId":"s1","name":"Files","slug":"files","path":"/mcp/files",)"
            R"("status":"disconnected","transportLabel":"stdio"}],"tokenMasked":null,"clients":[],"flowsNotRecorded":0})");
  // Asking makes no token.
  auto stored = state.secrets.lock()->get(kProxySecretsId);
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->has_value());
  EXPECT_TRUE(statuses().empty());
}

TEST_F(ProxyCommands, TheMaskedTokenWheneverOneIsStoredAndNullOtherwise) {
  state.data.lock()->proxy.auth = "none";
  EXPECT_EQ(status().token_masked, std::nullopt);
  secrets::SecretBundle headers_only;
  // A bundle that exists but holds only headers must count as having no token, just like no bundle
  // at all.
  headers_only.headers["X-A"] = "b";
  ASSERT_TRUE(state.secrets.lock()->set(kProxySecretsId, headers_only).ok());
  EXPECT_EQ(status().token_masked, std::nullopt);
  // A token has 31 characters, so substr(27) below leaves its last four, the only part the masked
  // form reveals.
  auto token = ensure_proxy_token(state);
  ASSERT_TRUE(token.ok());
  // Also while auth is "none": the token is kept for when it is turned back on.
  EXPECT_EQ(status().token_masked, "mcp_zv_\xE2\x80\xA6" + token->substr(27));
  // A vault that cannot be read hides the token and fails nothing.
  const auto vault_path = state.secrets.lock()->path();
  // A directory takes the place of the vault file, so a read meets an error and does not merely
  // find nothing there.
  std::filesystem::rename(vault_path, dir / "vault.moved");
  std::filesystem::create_directory(vault_path);
  const ProxyStatus s = status();
  EXPECT_EQ(s.token_masked, std::nullopt);
  EXPECT_EQ(s.port, 8787);
}

TEST_F(ProxyCommands, AStoppedProxyShowsTheHostItsSettingsWouldBind) {
  struct Case {
    const char* mode;
    const char* custom;
    const char* host;
  } cases[] = {
      {"loopback", "", "127.0.0.1"},
      {"any", "", "0.0.0.0"},
      {"custom", "192.168.7.9", "192.168.7.9"},
      // A custom mode without its host stays on loopback (the settings' own rule).
      {"custom", "", "127.0.0.1"},
      {"loopback", "192.168.7.9", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const store::ProxyConfig config = proxy_config(c.mode, c.custom, 4321, "none");
    // Written straight into the state and not through proxy_set_config, so nothing is saved or
    // started and the status can only come from the settings in memory.
    state.data.lock()->proxy = config;
    const ProxyStatus s = status();
    EXPECT_EQ(s.host, c.host) << c.mode << " " << c.custom;
    EXPECT_EQ(s.port, 4321);
    EXPECT_EQ(s.config, config);
  }
}

TEST_F(ProxyCommands, StartRepliesWithTheBoundAddressAndRemembersToStartAtLaunch) {
  mark_file();
  const ProxyStatus s = start_on_any_port();
  ASSERT_TRUE(state.proxy.active_addr());
  const std::uint16_t bound = state.proxy.active_addr()->port;
  // Port 0 asks the system to choose. Seeing 0 here would mean that the requested port was
  // reported and not the one really bound.
  EXPECT_NE(bound, 0);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, bound);
  EXPECT_EQ(s.config.port, 0);  // the stored settings, not the bound port
  // Bearer mode made the token, and the reply shows it masked.
  auto token = ensure_proxy_token(state);
  ASSERT_TRUE(token.ok());
  // ensure_proxy_token returns a stored token unchanged, so equal masks show that the start had
  // stored the token it used. Otherwise a new random one would have been made here.
  EXPECT_EQ(s.token_masked, mask_proxy_token(*token));
  EXPECT_EQ(statuses(), (std::vector<StatusEvent>{{"127.0.0.1", bound, true}}));
  EXPECT_TRUE(auto_start());
  EXPECT_TRUE(reloaded().auto_restore.auto_start_proxy);
  // Held until the test ends, so usage_events(), which locks the same mutex, must not be called
  // after this line.
  std::lock_guard g(m);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["event"], "proxy_started");
  // The whole object is compared, so any property added to the event, such as the host or the
  // port, fails the test.
  EXPECT_EQ(delivered[0]["properties"], (nlohmann::json{{"$lib", "mcp-zarvo"}, {"$lib_version", "1.0.2"}}));
}

TEST_F(ProxyCommands, ASecondStartFailsAndSendsNoUsageEvent) {
  start_on_any_port();
  const std::uint16_t bound = state.proxy.active_addr()->port;
  // Clears the first start's event, so the check at the end sees only what the second start sends.
  statuses();
  // Turned off behind its back: the failed start must not turn it on again.
  state.data.lock()->auto_restore.auto_start_proxy = false;
  mark_file();
  auto again = start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "proxy is already running");
  EXPECT_EQ(usage_events(), std::vector<std::string>{"proxy_started"});
  EXPECT_FALSE(auto_start());
  EXPECT_TRUE(file_is_marked());
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(running());
  EXPECT_EQ(state.proxy.active_addr()->port, bound);
}

TEST_F(ProxyCommands, StopOnAStoppedProxySucceedsSaysSoAndForgetsTheAutoStart) {
  // Set beforehand so that the change to false is visible both in memory and in the saved file.
  state.data.lock()->auto_restore.auto_start_proxy = true;
  const ProxyStatus s = stop();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 8787);
  // One status event goes out although nothing was running, so a listener that missed an earlier
  // one still learns the state.
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_FALSE(auto_start());
  EXPECT_FALSE(reloaded().auto_restore.auto_start_proxy);
  EXPECT_TRUE(usage_events().empty());
}

TEST_F(ProxyCommands, TheStatusListsLiveClientsAndAStopShowsTheStoredAddress) {
  // Auth is off so that the two clients can open sessions without sending a token.
  const ProxyStatus started = start_on_any_port("none");
  const std::uint16_t bound = started.port;
  const std::string url = "http://127.0.0.1:" + std::to_string(bound) + "/mcp/";
  // Each initialize request opens a session, and the name given in its body is what the status
  // lists.
  for (const char* client : {"inspector-a", "inspector-b"}) {
    auto a = proxy_test::curl(proxy_test::Protocol::http1, url,
                              proxy_test::mcp_post(proxy_test::initialize_body(client)));
    ASSERT_EQ(a.status, 200) << a.head << a.body;
  }
  EXPECT_EQ(status().clients, (std::vector<std::string>{"inspector-a", "inspector-b"}));
  statuses();
  const ProxyStatus s = stop();
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.clients.empty());
  // The bound address is kept after a stop; a stopped status shows the settings instead.
  EXPECT_EQ(state.proxy.active_addr()->port, bound);
  EXPECT_EQ(s.port, 0);
  // The event names the address that was just closed, while the reply above already shows port 0
  // from the settings.
  EXPECT_EQ(statuses(), (std::vector<StatusEvent>{{"127.0.0.1", bound, false}}));
  EXPECT_FALSE(reloaded().auto_restore.auto_start_proxy);
}

TEST_F(ProxyCommands, AFailedSaveOfTheAutoStartFailsNeitherStartNorStop) {
  // Starting and stopping do their work even when the flag cannot be written. The helper throws on
  // a failed start, so getting past it is already part of the check.
  break_saves();
  const ProxyStatus started = start_on_any_port();
  EXPECT_TRUE(started.running);
  EXPECT_TRUE(auto_start());  // kept in memory for the next save that succeeds
  EXPECT_EQ(usage_events(), std::vector<std::string>{"proxy_started"});
  const ProxyStatus stopped = stop();
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(auto_start());
  EXPECT_FALSE(running());
}

// The rules are checked before anything else happens, so memory, file and proxy all stay as they
// were. The first row breaks both the port and the host mode rule and gets the port's message.
TEST_F(ProxyCommands, ASettingThatBreaksARuleChangesNothing) {
  mark_file();
  const store::ProxyConfig before = state.data.lock()->proxy;
  struct Case {
    store::ProxyConfig config;
    std::string error;
  } cases[] = {
      {proxy_config("LAN", "", 0, "none"), "port must be between 1 and 65535"},
      {proxy_config("LAN", "", 9000, "none"), "unknown host mode \"LAN\""},
      {proxy_config("any", "", 9000, "Bearer"), "unknown auth mode \"Bearer\""},
  };
  for (const auto& c : cases) {
    auto r = set_config(c.config);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(state.data.lock()->proxy, before);
  EXPECT_TRUE(file_is_marked());
  EXPECT_FALSE(running());
}

TEST_F(ProxyCommands, AFailedSaveKeepsTheOldSettingsAndGivesTheStoresText) {
  const store::ProxyConfig before = state.data.lock()->proxy;
  mark_file();
  break_saves();
  auto r = set_config(proxy_config("any", "", 9000, "none"));
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix; the rest of the text is left open.
  EXPECT_EQ(r.error().rfind("io: ", 0), 0u) << r.error();
  // Memory must go back to the old settings too, or it would disagree with the file until the next
  // save.
  EXPECT_EQ(state.data.lock()->proxy, before);
  EXPECT_TRUE(file_is_marked());
}

TEST_F(ProxyCommands, NewSettingsOnAStoppedProxyAreSavedAndStartNothing) {
  state.data.lock()->auto_restore.auto_start_proxy = true;
  const store::ProxyConfig config = proxy_config("custom", "127.0.0.2", 9123, "none");
  auto r = set_config(config);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->running);
  // Nothing listens yet, but the reply already shows the new host and port, because a stopped
  // status is worked out from the settings.
  EXPECT_EQ(r->host, "127.0.0.2");
  EXPECT_EQ(r->port, 9123);
  EXPECT_EQ(r->config, config);
  EXPECT_EQ(state.data.lock()->proxy, config);
  EXPECT_EQ(reloaded().proxy, config);
  EXPECT_TRUE(reloaded().auto_restore.auto_start_proxy);  // left alone
  EXPECT_FALSE(running());
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(usage_events().empty());
}

TEST_F(ProxyCommands, NewSettingsOnARunningProxyRestartIt) {
  start_on_any_port();
  statuses();
  // A real port number is needed here: proxy_set_config refuses 0, which start_on_any_port could
  // use only by writing to the state directly.
  const std::uint16_t port = free_port();
  const store::ProxyConfig config = proxy_config("loopback", "", port, "none");
  auto r = set_config(config);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->running);
  EXPECT_EQ(r->port, port);
  EXPECT_EQ(r->config, config);
  const auto sent = statuses();
  // The old listener reports its stop first and the new one its start second; a page that follows
  // the events ends on the new address.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].running);
  EXPECT_EQ(sent[1], (StatusEvent{"127.0.0.1", port, true}));
  EXPECT_EQ(reloaded().proxy, config);
  // The restart took the new auth mode: no token is asked for any more.
  auto a = proxy_test::curl(proxy_test::Protocol::http1, "http://127.0.0.1:" + std::to_string(port) + "/mcp/",
                            proxy_test::mcp_post(proxy_test::initialize_body("after")));
  EXPECT_EQ(a.status, 200) << a.head << a.body;
  EXPECT_EQ(usage_events(), std::vector<std::string>{"proxy_started"});  // the first start's only
  EXPECT_TRUE(auto_start());
}

TEST_F(ProxyCommands, AFailedRestartLeavesTheProxyStoppedAndTheSettingsSaved) {
  start_on_any_port();
  statuses();
  testing_support::RefusingPort taken;  // bound, so the new port cannot be
  const store::ProxyConfig config = proxy_config("loopback", "", taken.port(), "bearer");
  auto r = set_config(config);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "port " + std::to_string(taken.port()) + " is already in use");
  // By the time the new port turns out to be taken, the settings are saved and the old listener is
  // closed. Neither step is undone, so a later start tries the new settings.
  EXPECT_FALSE(running());
  EXPECT_EQ(state.data.lock()->proxy, config);
  EXPECT_EQ(reloaded().proxy, config);
  const auto sent = statuses();
  // Only the stop is reported, since no listener came up after it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].running);
  const ProxyStatus s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.port, taken.port());
}

}  // namespace
