// Start-up on real files: the data directory, the loaded preferences in the telemetry
// switches, the master key without a keychain, and the failures that end start-up.

#include "app/setup_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/item_commands.hpp"
#include "commands/recorders.hpp"
#include "logging/daily_file.hpp"
#include "logging/logging.hpp"
#include "proxy/flow_log.hpp"
#include "support/env_scope.hpp"
#include "support/fifo.hpp"
#include "support/file_mode.hpp"
#include "support/fixtures.hpp"
#include "support/rss.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/switches.hpp"

namespace {

using testing_support::EnvScope;

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A desktop whose data directory is this test's own and which has no keychain.
class SetupApp : public ::testing::Test {
 protected:
  SetupApp()
      : data_home("XDG_DATA_HOME", (dir / "data").string()),
        no_bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/bus")) {
    telemetry::CRASH_ENABLED = true;
    telemetry::ANALYTICS_ENABLED = false;
  }
  ~SetupApp() override {
    telemetry::CRASH_ENABLED = true;
    telemetry::ANALYTICS_ENABLED = false;
  }

  std::filesystem::path app_dir() const { return dir / "data/vir.erarurud.eza"; }

  rt::Result<app::SetupResult, std::string> setup() { return app::setup_app(runtime, app); }

  std::shared_ptr<testing_support::RecordingApp> app = std::make_shared<testing_support::RecordingApp>();

  testing_support::TempDir dir;
  EnvScope data_home;
  EnvScope no_bus;
  rt::Runtime runtime{2, 1};
};

TEST_F(SetupApp, AFirstStartMakesOnlyTheKeyFileAndKeepsTheDefaultSwitches) {
  telemetry::CRASH_ENABLED = false;
  telemetry::ANALYTICS_ENABLED = true;
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(telemetry::CRASH_ENABLED);
  EXPECT_FALSE(telemetry::ANALYTICS_ENABLED);
  struct stat st {};
  ASSERT_EQ(::stat((app_dir() / "master.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The vault is read on first use, not at start-up; nothing writes the state file either.
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "secrets.enc"));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "app_state.json"));
  EXPECT_TRUE(state->state->data.lock()->servers.empty());
}

TEST_F(SetupApp, LoggingStartsInTheDataDirectory) {
  // The pipeline is installed once per process; ctest runs each case in its own.
  auto before = logging::set_subscriber(nullptr);
  logging::set_subscriber(before);
  if (before) GTEST_SKIP() << "an earlier case in this process installed it";
  const std::string day = logging::utc_date(std::chrono::system_clock::now());
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  const std::string later = logging::utc_date(std::chrono::system_clock::now());
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "logs" / ("mcp-zarvo." + day + ".log")) ||
              std::filesystem::exists(app_dir() / "logs" / ("mcp-zarvo." + later + ".log")));
  auto installed = logging::set_subscriber(nullptr);
  EXPECT_TRUE(installed);
  logging::set_subscriber(installed);
}

TEST_F(SetupApp, TheInstallIdIsMadeAtTheFirstStartAndKeptAfterwards) {
  ASSERT_TRUE(setup().ok());
  const std::string first = testing_support::read_text(app_dir() / "install_id");
  EXPECT_EQ(first.size(), 36u) << first;
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(testing_support::read_text(app_dir() / "install_id"), first);
}

TEST_F(SetupApp, TheProxysEventsReachThePageThroughTheirPump) {
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  // Called as the pump hands the event on, before the recorder writes it down.
  std::promise<std::string> seen;
  app->on_emit = [&seen](std::string_view event, const jsonio::ordered_json& payload) {
    if (event == "proxy-flow") seen.set_value(jsonio::dump_compact(payload));
  };
  proxy::FlowEntry flow = proxy::rejected_flow("/", "GET /", "::1", 404, "{}");
  flow.ts_ms = 7;
  state->state->proxy.push_flow(flow);
  auto delivered = seen.get_future();
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(delivered.get(), R"({"id":1,"tsMs":7,"serverId":null,"serverName":"","slug":"","client":"::1",)"
                             R"("method":"GET /","status":404,"ms":0,"timing":[0,0,0],"tokens":0,"direction":"in"})");
}

// A real server floods progress while the page takes nothing: what waits for the page is
// bounded (later progress is dropped), the process's memory stays far below the flood's
// size, and a status sent after the flood still reaches the page.
TEST_F(SetupApp, AProgressFloodWhileThePageIsStalledStaysBounded) {
  auto started = setup();
  ASSERT_TRUE(started.ok()) << started.error();
  commands::AppState& state = *started->state;
  state.mcp.inner()->login_path = [] { return std::optional<std::string>(); };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  // The page stalls on the first progress event until the flood is over.
  app->on_emit = [&](std::string_view event, const jsonio::ordered_json&) {
    if (event == "server-progress" && !held.exchange(true)) released.wait();
  };
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { now(); }
  } unstall{release};

  auto connected = runtime.block_on(
      state.mcp.connect_stdio("p", testing_support::node_binary(), {testing_support::fixture_script("progress.mjs")}, {}));
  ASSERT_TRUE(connected) << connected.error().display();
  constexpr int kSteps = 3000;
  constexpr std::size_t kMessageBytes = 64 * 1024;  // 3000 of them: about 190 MiB
  const std::string args = nlohmann::json{{"steps", kSteps}, {"messageBytes", kMessageBytes}}.dump();
  testing_support::reset_peak_rss();
  const std::size_t before = testing_support::rss_bytes();
  auto answer = runtime.block_on(commands::tool_call(state, "p", "count", args, "run-flood"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::size_t grew = testing_support::peak_rss_bytes() - before;
  // Two thirds of the flood's size: an unbounded channel would hold all of it (+253 MiB). Alone
  // the flood costs about 35 MiB; beside the whole suite the session's reader runs ahead of
  // the dropping consumer and up to about 80 MiB pass through at once.
  EXPECT_LT(grew, 128 * testing_support::kMiB) << grew / testing_support::kMiB << " MiB for the flood";

  state.mcp.inner()->emit(mcp::StatusEvent{"p", "degraded", "after the flood"});
  unstall.now();
  const std::string status_line = R"(server-status {"detail":"after the flood","id":"p","status":"degraded"})";
  std::vector<std::string> sent;
  for (int i = 0; i < 2000; ++i) {
    sent = app->sent();
    if (std::find(sent.begin(), sent.end(), status_line) != sent.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(std::find(sent.begin(), sent.end(), status_line), sent.end()) << "the status was lost";
  const auto progress = std::count_if(sent.begin(), sent.end(), [](const std::string& line) {
    return line.rfind("server-progress ", 0) == 0;
  });
  EXPECT_GE(progress, 1);
  // The one the page stalled on, what waited meanwhile, and at most a few sent after.
  EXPECT_LE(progress, static_cast<std::ptrdiff_t>(mcp::kEventsWaiting) + 2) << progress << " of " << kSteps;
  for (const auto& line : sent) {
    ASSERT_LE(line.size(), mcp::kProgressMessageBytes + 200) << "a progress message was kept whole";
  }
  runtime.block_on(state.mcp.disconnect("p"));
}

TEST_F(SetupApp, StoredPreferencesSetTheSwitchesBeforeAnyCommand) {
  write(app_dir() / "app_state.json", R"({"servers":[],"ui":{"crashReports":false,"analytics":true}})");
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_FALSE(telemetry::CRASH_ENABLED);
  EXPECT_TRUE(telemetry::ANALYTICS_ENABLED);
}

TEST_F(SetupApp, AStateFileThatDoesNotParseGivesDefaultsAndIsSetAside) {
  telemetry::CRASH_ENABLED = false;
  telemetry::ANALYTICS_ENABLED = true;
  write(app_dir() / "app_state.json", R"({"ui":{"crashReports":false,"analytics":true})");
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(telemetry::CRASH_ENABLED);
  EXPECT_FALSE(telemetry::ANALYTICS_ENABLED);
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "app_state.json.bak"));
}

TEST_F(SetupApp, ASecretsFileThatCannotBeDecryptedDoesNotStopStartUp) {
  ASSERT_TRUE(setup().ok());  // makes master.key
  write(app_dir() / "secrets.enc", std::string(80, '\x7f'));
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(std::filesystem::file_size(app_dir() / "secrets.enc"), 80u);
}

TEST_F(SetupApp, AnUnusableKeyFileWithoutAKeychainEndsStartUp) {
  // A directory where the key file must be: it can be neither read nor written.
  std::filesystem::create_directories(app_dir() / "master.key");
  auto state = setup();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().rfind("secrets store unavailable: ", 0), 0u) << state.error();
  EXPECT_GT(state.error().size(), std::string("secrets store unavailable: ").size());
}

// What start-up makes is the user's alone whatever the umask, and what an earlier run
// left open is narrowed; WebKit's own folder is not ours to change.
TEST_F(SetupApp, EverythingInTheDataDirectoryIsTheUsersAloneAfterStart) {
  using testing_support::mode_of;
  testing_support::Umask mask(022);
  const auto logs = app_dir() / "logs";
  write(app_dir() / "app_state.json", "{}");
  write(app_dir() / "install_id", "0b6f3c1e-4e0a-4d8e-9a57-2f1c7d9e8a01");
  write(app_dir() / "secrets.enc", std::string(80, '\x7f'));
  write(app_dir() / "master.key", std::string(32, '\x01'));
  write(logs / "mcp-zarvo.2020-01-01.log", "{}\n");
  write(app_dir() / "crashes" / "notes.txt", "x");
  write(app_dir() / "webkit" / "storage", "x");
  for (const auto& p : {app_dir(), logs, app_dir() / "crashes", app_dir() / "webkit"})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((app_dir() / "master.key").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((app_dir() / "webkit" / "storage").c_str(), 0644), 0);
  auto state = setup();
  ASSERT_TRUE(state.ok()) << state.error();
  struct Expected {
    std::filesystem::path path;
    mode_t mode;
  } expected[] = {
      {app_dir(), 0700},
      {logs, 0700},
      {app_dir() / "crashes", 0700},
      {app_dir() / "app_state.json", 0600},
      {app_dir() / "install_id", 0600},
      {app_dir() / "secrets.enc", 0600},
      {app_dir() / "master.key", 0600},
      {logs / "mcp-zarvo.2020-01-01.log", 0600},
      {app_dir() / "crashes" / "notes.txt", 0600},
      {app_dir() / "webkit", 0755},
      {app_dir() / "webkit" / "storage", 0644},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
  for (const auto& entry : std::filesystem::directory_iterator(logs))
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
}

TEST_F(SetupApp, AFirstStartUnderAnOpenUmaskMakesOnlyPrivateFiles) {
  testing_support::Umask mask(022);
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(testing_support::mode_of(app_dir()), 0700u);
  EXPECT_EQ(testing_support::mode_of(app_dir() / "install_id"), 0600u);
  EXPECT_EQ(testing_support::mode_of(app_dir() / "master.key"), 0600u);
  if (std::filesystem::exists(app_dir() / "logs")) {
    EXPECT_EQ(testing_support::mode_of(app_dir() / "logs"), 0700u);
  }
}

// A FIFO where start-up reads a file would hold the main thread in open() for ever: the
// state file is set aside as unreadable, a key file that is none ends start-up at once.
TEST_F(SetupApp, AFifoInTheDataDirectoryNeverHoldsStartUp) {
  struct Case {
    const char* name;
    bool starts;
    const char* set_aside;  // where the FIFO is afterwards, or nullptr: left in place
    std::string error;
  } cases[] = {
      {"app_state.json", true, "app_state.json.bak", ""},
      {"master.key", false, nullptr, "secrets store unavailable: io: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(app_dir());
    std::filesystem::create_directories(app_dir());
    testing_support::make_fifo(app_dir() / c.name);
    std::optional<rt::Result<app::SetupResult, std::string>> state;
    ASSERT_TRUE(testing_support::returns_promptly(app_dir() / c.name, [&] { state = setup(); }));
    EXPECT_EQ(state->ok(), c.starts) << (state->ok() ? "" : state->error());
    if (!c.starts) {
      EXPECT_EQ(state->error(), c.error);
    }
    EXPECT_TRUE(testing_support::is_fifo(app_dir() / (c.set_aside ? c.set_aside : c.name)));
  }
}

TEST(AppDataDir, ARelativeDataHomeIsIgnored) {
  testing_support::TempDir dir;
  EnvScope home("HOME", dir.path().string());
  EnvScope data("XDG_DATA_HOME", std::string("relative"));
  auto path = app::app_data_dir();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir.path() / ".local/share/vir.erarurud.eza");
}

}  // namespace
