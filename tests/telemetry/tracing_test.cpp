// The process-wide pipeline as start-up installs it. Installing it changes the process
// for good (the subscriber, GLib's writer), so most cases run in a child of their own.

#include "telemetry/tracing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::dir_entries;
using testing_support::read_text;
using testing_support::TempDir;

struct Exit {
  int status;  // the wait status
  std::string err;
  bool clean() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs log_child with `args`, ZARVO_LOG set to `filter` (or unset), stderr kept.
Exit run_child(const std::vector<std::string>& args, const std::optional<std::string>& filter) {
  TempDir io;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 10) != "ZARVO_LOG=") env.emplace_back(*e);
  if (filter) env.push_back("ZARVO_LOG=" + *filter);
  std::vector<std::string> argv = {LOG_CHILD};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argp = pointers(argv), envp = pointers(env);
  const std::string err_path = (io / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, LOG_CHILD, &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "spawn failed"};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, read_text(err_path)};
}

std::vector<nlohmann::ordered_json> lines_of(const fs::path& file) {
  std::vector<nlohmann::ordered_json> out;
  const std::string text = read_text(file);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    out.push_back(nlohmann::ordered_json::parse(text.substr(at, nl - at)));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// "LEVEL target message" of each line.
std::vector<std::string> summary(const std::vector<nlohmann::ordered_json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(l["level"].get<std::string>() + " " + l["target"].get<std::string>() + " " +
                  l["fields"]["message"].get<std::string>());
  return out;
}

TEST(InitTracing, GlibRecordsAndOurOwnEventsGoThroughTheFilter) {
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt,
       {"INFO mcp after install", "WARN Zarvo-Fixture a glib warning", "ERROR Zarvo-Fixture a critical record",
        "INFO glib without a domain", "INFO Zarvo-Fixture an info record"}},
      {"not a filter",
       {"INFO mcp after install", "WARN Zarvo-Fixture a glib warning", "ERROR Zarvo-Fixture a critical record",
        "INFO glib without a domain", "INFO Zarvo-Fixture an info record"}},
      {"debug",
       {"INFO mcp after install", "WARN Zarvo-Fixture a glib warning", "DEBUG Zarvo-Fixture a debug record",
        "ERROR Zarvo-Fixture a critical record", "INFO glib without a domain", "INFO Zarvo-Fixture an info record"}},
      {"error,Zarvo-Fixture=debug",
       {"WARN Zarvo-Fixture a glib warning", "DEBUG Zarvo-Fixture a debug record",
        "ERROR Zarvo-Fixture a critical record", "INFO Zarvo-Fixture an info record"}},
      {"warn", {"WARN Zarvo-Fixture a glib warning", "ERROR Zarvo-Fixture a critical record"}},
      {"off", {}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.filter.value_or("unset");
    TempDir data;
    const Exit e = run_child({"glib", data.path().string()}, c.filter);
    ASSERT_TRUE(e.clean()) << shown << ": " << e.err;
    // "before install" was logged before the pipeline existed and is nowhere.
    EXPECT_EQ(dir_entries(data / "logs"), (std::set<std::string>{"mcp-zarvo.2025-06-01.log"})) << shown;
    const auto lines = lines_of(data / "logs" / "mcp-zarvo.2025-06-01.log");
    EXPECT_EQ(summary(lines), c.lines) << shown;
    // The pipeline takes GLib's messages over, so GLib prints none of them itself.
    EXPECT_EQ(e.err.find("a glib warning"), std::string::npos) << shown;
  }
}

TEST(InitTracing, TheLineIsTheTablesFormat) {
  TempDir data;
  const Exit e = run_child({"glib", data.path().string()}, std::nullopt);
  ASSERT_TRUE(e.clean()) << e.err;
  const std::string text = read_text(data / "logs" / "mcp-zarvo.2025-06-01.log");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            R"({"timestamp":"2025-06-01T09:30:00.123456Z","level":"INFO","fields":{"message":"after install",)"
            R"("server_id":"s1"},"target":"mcp"})"
            "\n");
}

TEST(InitTracing, TheFallbackFileWhenTheDailyFileCannotBeOpened) {
  TempDir data;
  fs::create_directories(data / "logs" / "mcp-zarvo.2025-06-01.log");
  const Exit e = run_child({"fallback", data.path().string()}, std::nullopt);
  ASSERT_TRUE(e.clean()) << e.err;
  EXPECT_EQ(summary(lines_of(data / "logs" / "mcp-zarvo.log.2025-06-01")),
            (std::vector<std::string>{"ERROR store written to the fallback"}));
}

TEST(InitTracing, TheLogDirectoryIsCreatedWithItsParents) {
  TempDir data;
  const fs::path deep = data / "a" / "b";
  const Exit e = run_child({"fallback", deep.string()}, std::nullopt);
  ASSERT_TRUE(e.clean()) << e.err;
  EXPECT_EQ(dir_entries(deep / "logs"), (std::set<std::string>{"mcp-zarvo.2025-06-01.log"}));
}

TEST(InitTracing, ExitWithLinesQueuedEndsCleanly) {
  // A joinable writer thread destroyed by exit() would end the process in std::terminate.
  for (int round = 0; round < 3; ++round) {
    TempDir data;
    const Exit e = run_child({"exit", data.path().string()}, std::nullopt);
    EXPECT_TRUE(e.clean()) << "status " << e.status << ": " << e.err;
  }
}

TEST(InitTracing, ASubscriberAlreadyInstalledWins) {
  // In this process: with a capture installed, nothing of the process changes for good.
  testing_support::LogCapture capture;
  TempDir data;
  auto guard = telemetry::init_tracing(data.path());
  EXPECT_FALSE(guard);
  logging::warn("mcp", "to the capture");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].target, "mcp");
  // The daily file was opened before the installation was refused; nothing reaches it.
  for (const auto& name : dir_entries(data / "logs")) EXPECT_EQ(read_text(data / "logs" / name), "") << name;
}

TEST(InitTracing, NoSecretOfAConnectionReachesTheLog) {
  const std::string env_value = "env-secret-7f3a9c51d2";
  const std::string token = "bearer-secret-5b21e0aa94";
  const std::string header_value = "header-secret-c84d17e6b3";
  TempDir data;
  const Exit e = run_child({"connect", data.path().string(), env_value, token, header_value}, "trace");
  ASSERT_TRUE(e.clean()) << e.err;
  std::string all;
  for (const auto& name : dir_entries(data / "logs")) all += read_text(data / "logs" / name);
  // Something was logged, so the search below looks at real lines.
  EXPECT_NE(all.find("\"target\":\"mcp\""), std::string::npos) << all;
  for (const auto& secret : {env_value, token, header_value}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  for (const auto& secret : {env_value, token, header_value}) EXPECT_EQ(e.err.find(secret), std::string::npos) << secret;
}

}  // namespace
