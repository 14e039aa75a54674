// Stdio servers end to end: real node children, the real handshake, the manager's store.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_bridge.hpp"
#include "mcp/handshake.hpp"
#include "mcp/manager.hpp"
#include "status_events.hpp"
#include "mcp/program_path.hpp"
#include "mcpkit/memory_transport.hpp"
#include "mcpkit/stdio_transport.hpp"
#include "rt/runtime.hpp"
#include "rt/uuid.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"
#include "support/held_handshake.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mcp;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;
using testing_support::dies_soon;
using testing_support::fixture_script;
using testing_support::is_dead;
using testing_support::node_binary;
using testing_support::SeenProcess;

// A file that is missing or cannot be opened gives an empty string rather than an error. The ping
// test relies on this: it polls a log that the child may not have created yet.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pid of the one process whose command line holds `marker`, or 0.
pid_t pid_with_marker(const std::string& marker) {
  // Scans /proc, so it finds a child without help from the manager. Tests build each marker from a
  // fresh uuid and pass it as an extra argument, so a match cannot come from another test's child.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only process directories have all-digit names: "self" and "meminfo" are skipped, "1234" goes
    // on. That also means std::stoi below gets nothing but digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain calls: a process may exit while it is read.
    int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // The process may have ended between the directory listing and this open; that counts as no
    // match, not as a failure.
    if (fd < 0) continue;
    std::string cmdline;
    char buf[4096];
    // The kernel separates arguments with NUL bytes, so the text is appended by length and not as
    // a C string. A zombie has an empty cmdline, so a child that was killed but not yet reaped is
    // not found either.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (cmdline.find(marker) != std::string::npos) return static_cast<pid_t>(std::stoi(name));
  }
  // Callers use 0 in both directions: as "no such child was started" and as "the child has ended".
  return 0;
}

// Runs a real manager on a four-thread runtime and gives the tests blocking helpers around its
// coroutines. Status events go through a channel whose receiving end the fixture keeps, so a test
// can check them in the order they were sent.
class StdioConnect : public ::testing::Test {
 protected:
  StdioConnect() : manager(rt) {
    // The sink is set before any test body runs, so the first "connected" of a test is already
    // captured. The sender is moved into the manager and no copy stays here.
    auto [tx, rx] = rt::unbounded_channel<McpEvent>();
    manager.set_event_sink(std::move(tx));
    events = std::move(rx);
  }
  ~StdioConnect() override {
    // A failed ASSERT leaves the test body early, but this destructor still runs, so a stored
    // server is disconnected on that path too. It needs manager and rt alive, which holds because
    // members are destroyed after this body.
    for (const auto& id : rt.block_on(manager.connected_ids())) rt.block_on(manager.disconnect(id));
  }

  // Blocks the test thread until the connect has succeeded or failed. Tests that must act during a
  // handshake start manager.connect_stdio in the background instead.
  rt::Result<void, McpError> connect(const std::string& id, std::vector<std::string> args,
                                     std::map<std::string, std::string> env = {}, std::string command = "node") {
    return rt.block_on(manager.connect_stdio(id, std::move(command), std::move(args), std::move(env)));
  }

  mcpkit::ClientPeer peer(const std::string& id) {
    auto p = rt.block_on(manager.peer(id));
    // ASSERT macros need a function returning void, so this helper throws; gtest reports the
    // exception as a failure of the running test, with the manager's error text.
    if (!p) throw std::runtime_error(p.error().display());
    return std::move(p).value();
  }

  // The first text of a tools/call result.
  std::string call_text(const std::string& id, const std::string& tool, json arguments = json::object()) {
    json params = {{"name", tool}, {"arguments", std::move(arguments)}};
    auto r = rt.block_on(peer(id).call_tool(std::move(params)));
    if (!r) throw std::runtime_error(r.error().display());
    return (*r)["content"][0]["text"].get<std::string>();
  }

  // Statuses come from the one shared channel, so a test has to take "connected" before it can ask
  // for the status that follows.
  std::vector<std::string> statuses(std::size_t count) { return mcp_testing::next_statuses(events, count); }

  // The order of these members matters: they are destroyed in reverse, so the manager goes while
  // the runtime it was built on still exists.
  rt::Runtime rt{4};
  McpManager manager;
  rt::Receiver<McpEvent> events;
};

TEST_F(StdioConnect, AServerIsStoredAsStdioAndServesUntilDisconnected) {
  const std::string marker = "--zarvo-test=" + rt::uuid_v4();
  ASSERT_TRUE(connect("echo", {fixture_script("echo.mjs"), marker}).ok());
  EXPECT_EQ(rt.block_on(manager.transport_label("echo")), std::optional<std::string>("stdio"));
  EXPECT_EQ(call_text("echo", "echo", {{"text", "hi there"}}), "hi there");
  // The child is looked up while it still runs. After the disconnect its command line is gone and
  // the marker would find nothing, so gone() could not be asked about the right process.
  const SeenProcess child(pid_with_marker(marker));
  ASSERT_TRUE(child.seen());

  rt.block_on(manager.disconnect("echo"));
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
  // Reaped by the time disconnect returns: not even a zombie is left.
  EXPECT_TRUE(child.gone());
}

TEST_F(StdioConnect, ConnectsRunSideBySideAndAReconnectReplacesTheChild) {
  std::vector<std::string> markers;
  std::vector<rt::AbortHandle> connects;
  std::vector<std::shared_ptr<rt::Result<void, McpError>>> results;
  for (int i = 0; i < 4; ++i) {
    markers.push_back("--zarvo-test=" + rt::uuid_v4());
    // Starts as an error, so a coroutine that ends without storing its outcome fails the check
    // below with "not run" instead of passing unnoticed.
    auto result = std::make_shared<rt::Result<void, McpError>>(rt::err(McpError::transport("not run")));
    results.push_back(result);
    // Each coroutine holds its own copy of the manager. The copies share one store: the ids they
    // connect are read back through the original below.
    auto m = manager;
    connects.push_back(rt::spawn(rt.executor(), [m, i, marker = markers.back(), result]() -> awaitable<void> {
      std::vector<std::string> args{fixture_script("echo.mjs"), marker};
      auto connected = m.connect_stdio("s" + std::to_string(i), "node", std::move(args), {});
      *result = co_await std::move(connected);
    }));
  }
  // Waiting for every coroutine first means each result has been written before this thread reads
  // it; the results themselves have no lock.
  for (auto& c : connects) EXPECT_EQ(c.wait(), nullptr);
  for (auto& r : results) EXPECT_TRUE(r->ok()) << r->error().display();
  // The vectors are compared in order, so the ids must come back as s0 to s3 whichever handshake
  // finishes first.
  EXPECT_EQ(rt.block_on(manager.connected_ids()), (std::vector<std::string>{"s0", "s1", "s2", "s3"}));

  // The old pid has to be taken before the reconnect. The replacement is started without a marker,
  // so the two children cannot be confused.
  pid_t first = pid_with_marker(markers[0]);
  ASSERT_TRUE(connect("s0", {fixture_script("echo.mjs")}).ok());
  EXPECT_TRUE(dies_soon(first));
  EXPECT_EQ(call_text("s0", "echo", {{"text", "new"}}), "new");
}

// A raw server that records the first line it receives, then answers it.
constexpr const char* kRecordInitialize = R"(
const fs = require('fs');
let buf = '';
process.stdin.on('data', (d) => {
  buf += d;
  const nl = buf.indexOf('\n');
  if (nl < 0 || buf.startsWith('#')) return;
  const line = buf.slice(0, nl);
  fs.writeFileSync(process.env.FIXTURE_INIT_LOG, line + '\n');
  const id = JSON.parse(line).id;
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id, result: {
    protocolVersion: '2025-11-25', capabilities: {}, serverInfo: { name: 'raw', version: '0' } } }) + '\n');
  buf = '#';
});
)";

TEST_F(StdioConnect, TheInitializeRequestIsTheFixedOneByteForByte) {
  testing_support::TempDir dir;
  // No polling is needed for the log: the script writes it synchronously before it answers, and
  // connect returns only after that answer.
  ASSERT_TRUE(connect("raw", {"-e", kRecordInitialize}, {{"FIXTURE_INIT_LOG", (dir / "init").string()}}).ok());
  // Key order, spacing and the id 0 all count here, as do the client name and version, so a change
  // to any of them must be made in this text too. The final newline is added by the script when it
  // records the line.
  EXPECT_EQ(read_file(dir / "init"),
            R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"elicitation":{},"roots":{},)"
            R"("sampling":{}},"clientInfo":{"name":"MCP Zarvo","version":"1.0.2"},"protocolVersion":"2025-11-25"}})"
            "\n");
}

TEST_F(StdioConnect, StartFailuresNameTheProgramOrGiveTheOsText) {
  testing_support::TempDir dir;
  // The file exists but mode 0644 has no execute bit, so the start fails with EACCES, which is
  // error 13 on Linux. The stream is closed at the end of its own block, before the connect tries
  // to run the file.
  auto not_executable = dir / "server";
  { std::ofstream(not_executable) << "#!/bin/sh\n"; }
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    std::string command;
    std::string display;
  } cases[] = {
      {"  NPX  ", "transport: " + program_not_found_message("  NPX  ")},
      {"/nonexistent/bin/npx", "transport: Command \"/nonexistent/bin/npx\" was not found. Make sure it's installed "
                               "and available on your PATH."},
      {"zarvo-no-such-program", "transport: Command \"zarvo-no-such-program\" was not found. Make sure it's installed "
                                "and available on your PATH."},
      {not_executable.string(), "transport: Permission denied (os error 13)"},
  };
  // The same id serves every case, because a failed start stores nothing; the empty id list after
  // the loop checks that.
  for (const auto& c : cases) {
    auto r = connect("bad", {}, {}, c.command);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error().display(), c.display) << c.command;
  }
  // The first case builds its expected text with the same function the manager's message is
  // compared to, so the hint is checked here on its own. It shows that spaces and capitals do not
  // keep "  NPX  " from being recognised as npx.
  EXPECT_NE(program_not_found_message("  NPX  ").find("(npx, npm and node come with Node.js"), std::string::npos);
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
}

TEST_F(StdioConnect, TheChildsPathIsTheMergedLoginPathUnlessOneIsConfigured) {
  // Every call uses a new id, so the earlier children stay connected beside the later ones until
  // the fixture's destructor disconnects them.
  auto env_of = [&](const std::string& id, std::map<std::string, std::string> env, std::string command) {
    auto r = connect(id, {fixture_script("env_dump.mjs")}, std::move(env), std::move(command));
    if (!r) throw std::runtime_error(r.error().display());
    return json::parse(call_text(id, "env"));
  };
  const char* own = std::getenv("PATH");

  // The real probe of this machine's login shell.
  auto login = login_shell_path();
  // The expected value depends on the machine: with a login path it is the merged one, and without
  // one the child gets this process's own PATH unchanged.
  EXPECT_EQ(env_of("default", {}, "node")["PATH"], login ? merged_path(*login) : std::string(own));

  // Replacing the probe makes the rest independent of the machine. The new function has to take
  // effect on the next connect, so a login path found by an earlier connect must not be reused.
  manager.inner()->login_path = [] { return std::optional<std::string>("/opt/zarvo-login:/usr/bin"); };
  json merged = env_of("merged", {{"FIXTURE_A", "1"}, {"FIXTURE_B", "two words"}}, "node");
  EXPECT_EQ(merged["PATH"], merged_path(own, "/opt/zarvo-login:/usr/bin"));
  EXPECT_EQ(merged["FIXTURE_A"], "1");
  EXPECT_EQ(merged["FIXTURE_B"], "two words");

  // A configured PATH is taken as it is; node is then found by its full path only.
  EXPECT_EQ(env_of("configured", {{"PATH", "/opt/configured"}}, node_binary())["PATH"], "/opt/configured");

  // A probe that throws must not fail the connect. It counts as having no login path, and the
  // child gets this process's PATH.
  manager.inner()->login_path = []() -> std::optional<std::string> { throw std::runtime_error("probe broke"); };
  EXPECT_EQ(env_of("failed", {}, "node")["PATH"], std::string(own));
}

TEST_F(StdioConnect, OnlyTheStandardDescriptorsAndNoGrandchildOutliveTheSession) {
  testing_support::TempDir dir;
  auto leaked = dir / "must-not-leak";
  // Without the close-on-exec flag, a plain fork and exec would hand this descriptor to the child.
  // It stays open here until the connect returns, so it is there to be inherited at the moment the
  // child starts.
  int fd = ::open(leaked.c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(connect("env", {fixture_script("env_dump.mjs")}).ok());
  ::close(fd);
  for (const auto& entry : json::parse(call_text("env", "fds"))) {
    EXPECT_NE(entry["target"].get<std::string>(), leaked.string());
    // On Linux a pipe's link target reads like "pipe:[81234]", so rfind at position 0 is a prefix
    // test. Only stdin and stdout must be pipes; for other descriptors just the leaked file is
    // ruled out.
    if (entry["fd"] == 0 || entry["fd"] == 1) {
      EXPECT_EQ(entry["target"].get<std::string>().rfind("pipe:", 0), 0u);
    }
  }
  pid_t grandchild = json::parse(call_text("env", "spawn_grandchild"))["pid"].get<pid_t>();
  // Checked alive first, or a grandchild that had already ended by itself would make the check
  // after the disconnect pass.
  ASSERT_FALSE(is_dead(grandchild));
  rt.block_on(manager.disconnect("env"));
  EXPECT_TRUE(dies_soon(grandchild));
}

TEST_F(StdioConnect, HandshakeFailuresStoreNothing) {
  // Takes the request and exits: the handshake sees its output end.
  auto gone = connect("gone", {"-c", "read line"}, {}, "sh");
  // The shell reads one line and ends, so its output closes before any response. The error must
  // speak of the closed connection, not of the 15-second limit.
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "transport: connection closed: initialize response");

  // A line that is not JSON before the protocol starts is skipped, not fatal.
  ASSERT_TRUE(connect("garbage", {fixture_script("raw_garbage.mjs")}).ok());
  EXPECT_EQ(call_text("garbage", "echo", {{"text", "still fine"}}), "still fine");
  EXPECT_EQ(rt.block_on(manager.connected_ids()), (std::vector<std::string>{"garbage"}));
}

TEST_F(StdioConnect, AHandshakeLongerThanFifteenSecondsIsAbandonedWithItsChild) {
  const std::string marker = "--zarvo-test=" + rt::uuid_v4();
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // The child exists while the handshake waits.
    for (int i = 0; i < 500 && !done && !pid_with_marker(marker); ++i) std::this_thread::sleep_for(10ms);
  });
  // The server answers after 16000 ms, one second past the 15-second limit, so the limit decides
  // the outcome and this test takes at least that long.
  auto r = connect("slow", {fixture_script("slow_handshake.mjs"), marker}, {{"FIXTURE_DELAY_MS", "16000"}});
  done = true;
  watcher.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "transport: initialize timed out after 15s");
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
  // The child's end may lag behind the connect's return, so this polls for up to 500 times 10 ms,
  // about five seconds, before the final check.
  for (int i = 0; i < 500 && pid_with_marker(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pid_with_marker(marker), 0);
}

TEST_F(StdioConnect, EarlyPingGoesUnansweredAndEarlyLoggingReachesTheProxy) {
  testing_support::TempDir dir;
  auto bridge = std::make_shared<mcp_testing::FakeBridge>();
  // The bridge has to be in place before the connect, because the server may log while the
  // handshake is still going on.
  manager.set_proxy_bridge(bridge);
  ASSERT_TRUE(connect("early", {fixture_script("ping_before_init.mjs")}, {{"FIXTURE_PING_LOG", (dir / "ping").string()}})
                  .ok());
  for (int i = 0; i < 500 && read_file(dir / "ping").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(dir / "ping"), "ping answered before initialized: no\n");
  // The bridge is called from runtime threads, so its lists are read under its mutex. The guard
  // goes at the end of the test body, before the fixture's destructor disconnects and may cause
  // more bridge calls.
  std::lock_guard g(bridge->mutex);
  ASSERT_FALSE(bridge->forwarded.empty());
  EXPECT_EQ(bridge->forwarded[0].rfind("logging {", 0), 0u) << bridge->forwarded[0];
}

TEST_F(StdioConnect, ServerRequestsAreRelayedToADownstreamClientOrGetTheFallbacks) {
  auto bridge = std::make_shared<mcp_testing::FakeBridge>();
  manager.set_proxy_bridge(bridge);
  ASSERT_TRUE(connect("asks", {fixture_script("server_requests.mjs")}).ok());

  // Nobody downstream: the fixed answers.
  EXPECT_EQ(json::parse(call_text("asks", "ask_roots")), (json{{"roots", json::array()}}));
  EXPECT_EQ(json::parse(call_text("asks", "ask_elicitation")), (json{{"action", "decline"}}));

  // A downstream client that samples.
  json sampled = {{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hello"}}}, {"model", "m1"}};
  auto client = std::make_shared<mcp_testing::DownstreamClient>(sampled);
  // Declared outside the block so that both sessions outlive it. The block itself limits the
  // guard: the sampling call below makes the manager ask the bridge for a client, which takes the
  // same mutex, so holding it any longer would deadlock.
  std::shared_ptr<mcpkit::Session> proxy_side, client_side;
  {
    auto [a, b] = mcpkit::memory_connection_pair();
    // This end only sends requests, so it gets no handler; the other end answers them with the
    // scripted client.
    proxy_side = mcpkit::Session::start(rt.executor(), std::move(a), nullptr);
    client_side = mcpkit::Session::start(rt.executor(), std::move(b), client);
    std::lock_guard g(bridge->mutex);
    bridge->sessions.push_back(DownstreamPeer{mcpkit::ServerPeer(mcpkit::Peer(proxy_side)), "downstream", 1});
  }
  EXPECT_EQ(json::parse(call_text("asks", "ask_sampling")), sampled);
  {
    std::lock_guard g(bridge->mutex);
    // Three requests were made but only the sampling one reached a client, so exactly one flow is
    // recorded; the two fallback answers leave none.
    ASSERT_EQ(bridge->flows.size(), 1u);
    ASSERT_EQ(client->seen.size(), 1u);
    EXPECT_EQ(client->seen[0].rfind("sampling/createMessage ", 0), 0u);
  }
  rt.block_on(client_side->close());
  rt.block_on(proxy_side->close());
}

// The health loop with a real child: killed mid-run, its pending call fails and the
// loop says "error" with the signal without waiting for more pings; the child is reaped.
TEST_F(StdioConnect, AKilledChildFailsItsPendingCallAndIsDroppedByTheHealthLoop) {
  const std::string marker = "--zarvo-test=" + rt::uuid_v4();
  testing_support::TempDir dir;
  const auto call_log = dir / "calls.log";
  // Built from its parts instead of through connect, so that the test can pass the health settings
  // to store_connection_with itself.
  auto transport = mcpkit::StdioTransport::start(
      rt.executor(),
      mcpkit::ProcessSpec{"node", {fixture_script("block.mjs"), marker}, {{"FIXTURE_CALL_LOG", call_log.string()}}});
  ASSERT_TRUE(transport.ok());
  std::unique_ptr<mcpkit::Connection> connection = std::move(transport).value();
  auto service = rt.block_on(client_handshake(manager.inner(), "blk", rt.executor(), std::move(connection)));
  ASSERT_TRUE(service.ok()) << service.error().display();
  // The default interval: the kill comes between two pings, so nothing but the end of the
  // transport can tell the loop.
  rt.block_on(manager.store_connection_with("blk", std::move(service).value(), "stdio", HealthSettings{}));
  EXPECT_EQ(statuses(1), (std::vector<std::string>{"connected"}));

  auto blocked = std::make_shared<mcpkit::RequestOutcome>(rt::err(mcpkit::RequestError::closed()));
  auto p = peer("blk");
  // The tool does not answer, so the call runs in the background and leaves this thread free to
  // kill the child.
  auto call = rt::spawn(rt.executor(), [p, blocked]() -> awaitable<void> {
    json params = {{"name", "block"}, {"arguments", json::object()}};
    auto outcome = p.call_tool(std::move(params));
    *blocked = co_await std::move(outcome);
  });
  // Killed only once the call is in the server's hands, so it is pending when the pipe breaks.
  ASSERT_EQ(testing_support::first_marker_line(call_log), "called");
  pid_t pid = pid_with_marker(marker);
  const SeenProcess child(pid);
  ASSERT_TRUE(child.seen());
  ::kill(pid, SIGKILL);

  EXPECT_EQ(call.wait(), nullptr);
  ASSERT_FALSE(blocked->ok());
  EXPECT_EQ(blocked->error().display(), "Transport closed");
  EXPECT_EQ(statuses(1), (std::vector<std::string>{"error: server process ended: killed by SIGKILL"}));
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
  // The "error" status may arrive before the child has been reaped, so this waits up to about five
  // seconds for it.
  for (int i = 0; i < 500 && !child.gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(child.gone());  // reaped
}

// A server whose process ends is in "error" within a second, with how it ended, and is no
// longer connected; the 30-second ping interval of a connect does not hold that back.
TEST_F(StdioConnect, AServerWhoseProcessEndsIsInErrorWithinASecond) {
  // The exit code reaches the script through its environment and matters only for SIGUSR2, which
  // it can handle by exiting with 3. SIGKILL cannot be handled, so the "0" in that row has no
  // effect.
  struct Case {
    const char* name;
    int signal;     // sent to the server's process
    const char* exit_code;
    std::string status;
  } cases[] = {
      {"killed", SIGKILL, "0", "error: server process ended: killed by SIGKILL"},
      {"exit status 3", SIGUSR2, "3", "error: server process ended: exited with code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = "--zarvo-test=" + rt::uuid_v4();
    // The second round reuses the id "ends", which works because the first round's server was
    // dropped from the store when its process ended.
    ASSERT_TRUE(connect("ends", {fixture_script("exit_on_signal.mjs"), marker}, {{"FIXTURE_EXIT_CODE", c.exit_code}}).ok());
    EXPECT_EQ(statuses(1), (std::vector<std::string>{"connected"}));
    const pid_t pid = pid_with_marker(marker);
    // Must stop the test when no child was found: kill with pid 0 would signal the test's own
    // process group.
    ASSERT_GT(pid, 0);
    // Taken before the signal, so the one-second bound covers the process ending, the manager
    // noticing and the event arriving.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, c.signal), 0);
    EXPECT_EQ(statuses(1), std::vector<std::string>{c.status});
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
    auto gone = rt.block_on(manager.peer("ends"));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().display(), "not connected: ends");
  }
}

TEST_F(StdioConnect, ServerEverythingListsAndRunsItsTools) {
  ASSERT_TRUE(connect("everything", {testing_support::server_everything_script(), "stdio"}).ok());
  // No cursor is passed, so this asks for the first page. Only "echo" is looked for, which leaves
  // the server free to change its other tools.
  auto tools = rt.block_on(peer("everything").list_page("tools/list", "tools", std::nullopt));
  ASSERT_TRUE(tools.ok()) << tools.error().display();
  std::set<std::string> names;
  for (const auto& t : (*tools)["tools"]) names.insert(t["name"].get<std::string>());
  EXPECT_TRUE(names.count("echo"));
  EXPECT_EQ(call_text("everything", "echo", {{"message", "hi"}}), "Echo: hi");
  auto ping = rt.block_on(peer("everything").ping(5s));
  EXPECT_TRUE(ping.ok());
}

// A disconnect while the child still holds the initialize request: the connect stores
// nothing, ends its own session and says why.
TEST_F(StdioConnect, ADisconnectDuringTheHandshakeLeavesNothingConnected) {
  testing_support::TempDir dir;
  testing_support::HeldHandshake held(dir / "held.pid");
  auto connecting = testing_support::in_background(
      rt, manager.connect_stdio("held", "node", {fixture_script("held_handshake.mjs")}, held.env()));
  // Returns once the child holds the initialize request, so the disconnect below is sure to fall
  // inside the handshake.
  const SeenProcess child(held.wait_held());
  ASSERT_TRUE(child.seen());
  // The id is not stored yet, so there is no session to close; the disconnect must still void the
  // connect in progress. It comes before the release, or the handshake could finish first and be
  // stored normally.
  rt.block_on(manager.disconnect("held"));
  held.release();
  // Twenty seconds is more than the handshake limit of 15, so a connect that merely timed out
  // would show up as a wrong message below and not as a hang.
  ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
  auto r = connecting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), std::string("transport: ") + kConnectVoided);
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
  EXPECT_TRUE(child.gone());

  // A connect that begins after the disconnect is not voided by it.
  ASSERT_TRUE(connect("held", {fixture_script("echo.mjs")}).ok());
  EXPECT_EQ(call_text("held", "echo", {{"text", "later"}}), "later");
}

// Shutdown closes every session (children reaped), ends the tool runs, refuses the connect
// that was in its handshake and every later one, drops the sink and the bridge, and then
// nothing holds the manager's block any more.
TEST(ManagerShutdown, ClosesEverythingAndLetsTheManagerGo) {
  // Does without the fixture because the manager has to be destroyed inside the test while the
  // runtime lives on to finish the remaining coroutines.
  rt::Runtime rt{4};
  testing_support::TempDir dir;
  // Weak pointers observe the manager's block and the bridge without keeping them alive, so
  // expired() shows that the last owner has let go.
  std::weak_ptr<ManagerInner> inner;
  std::weak_ptr<mcp_testing::FakeBridge> bridge_seen;
  {
    McpManager manager(rt);
    manager.inner()->login_path = [] { return std::optional<std::string>(); };
    auto [tx, events] = rt::unbounded_channel<McpEvent>();
    manager.set_event_sink(std::move(tx));
    {
      // The local owner ends with this block, which leaves the manager's side as the bridge's only
      // holder. Otherwise the expired() check after the shutdown could not succeed.
      auto bridge = std::make_shared<mcp_testing::FakeBridge>();
      manager.set_proxy_bridge(bridge);
      bridge_seen = bridge;
    }
    std::vector<std::string> markers;
    for (const char* id : {"a", "b"}) {
      markers.push_back("--zarvo-test=" + rt::uuid_v4());
      auto connected = rt.block_on(manager.connect_stdio(id, "node", {fixture_script("block.mjs"), markers.back()}, {}));
      ASSERT_TRUE(connected.ok()) << connected.error().display();
    }
    std::vector<SeenProcess> children;
    for (const auto& m : markers) children.emplace_back(pid_with_marker(m));
    for (const auto& c : children) ASSERT_TRUE(c.seen());
    auto run = testing_support::in_background(rt, manager.call_tool("a", "block", std::nullopt, "run-1"));
    // The call starts in the background, so the shutdown must wait until the run is registered.
    // The lock is a temporary of the condition and is released before each sleep, which lets the
    // call take it.
    for (int i = 0; i < 500 && !manager.inner()->runs.lock()->count("run-1"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(manager.inner()->runs.lock()->count("run-1"));
    testing_support::HeldHandshake held(dir / "held.pid");
    auto in_handshake = testing_support::in_background(
        rt, manager.connect_stdio("held", "node", {fixture_script("held_handshake.mjs")}, held.env()));
    const SeenProcess held_child(held.wait_held());
    ASSERT_TRUE(held_child.seen());

    rt.block_on(manager.shutdown());
    for (const auto& c : children) EXPECT_TRUE(c.gone());
    EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    // The run ends through its closed session, so it reports the transport and not a cancellation
    // by the user.
    EXPECT_EQ(run.get().error().display(), "protocol: Transport closed");
    EXPECT_TRUE(manager.inner()->runs.lock()->empty());
    EXPECT_TRUE(bridge_seen.expired());
    // The sink is gone: its channel closes once drained.
    int drained = 0;
    while (events.try_recv().ok() && drained < 10000) ++drained;
    // A closed channel, unlike an empty one, means that no sender is left, so the manager has
    // really dropped its sink.
    EXPECT_EQ(events.try_recv().error(), rt::TryRecvError::closed);

    // Released only after the shutdown has returned, so the shutdown cannot depend on this server
    // answering.
    held.release();
    ASSERT_EQ(in_handshake.wait_for(20s), std::future_status::ready);
    const std::string refused = std::string("transport: ") + kManagerShutDown;
    EXPECT_EQ(in_handshake.get().error().display(), refused);
    EXPECT_TRUE(held_child.gone());

    const std::string later = "--zarvo-test=" + rt::uuid_v4();
    auto after = rt.block_on(manager.connect_stdio("c", "node", {fixture_script("echo.mjs"), later}, {}));
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().display(), refused);
    // The refusal has to come before the process is started, not after a handshake; the unused
    // marker shows that.
    EXPECT_EQ(pid_with_marker(later), 0);  // no child was started
    EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
    rt.block_on(manager.shutdown());  // again: nothing to do
    // Only the weak pointer outlives this scope. Copies held by coroutines that are still ending
    // can keep the block alive a little longer, hence the wait of up to about 20 seconds below.
    inner = manager.inner();
  }
  // The last frames that held it (a session's notification task) end on their own.
  for (int i = 0; i < 2000 && !inner.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(inner.expired());
}

}  // namespace
