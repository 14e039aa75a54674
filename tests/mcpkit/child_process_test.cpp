/*
 * Starts real programs through ChildProcess and checks, through /proc, pipes and signals, what a
 * child is given at its start and what remains once it has ended. A test makes an io_context,
 * spawns from a ProcessSpec and drives the coroutines to their end with run(). Tests that read a
 * child's /proc entries first call settle(), because the new program may not be in place when
 * spawn returns. The io_context is declared before the child, whose pipes use it and must be
 * destroyed first. Later tests cover the ways a child ends: by itself, by shutdown, by the
 * destructor, and together with the rest of its process group.
 */
#include "mcpkit/child_process.hpp"

#include <gtest/gtest.h>

#include "io_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace {

namespace asio = boost::asio;
using testing_support::dies_soon;
using testing_support::is_dead;
using testing_support::reaped;
using asio::awaitable;
using asio::use_awaitable;
using mcpkit::ChildProcess;
using mcpkit::ProcessSpec;
using namespace std::chrono_literals;

using mcpkit_testing::run;
using mcpkit_testing::within_limit;

// Throws because the fatal gtest assertions work only in functions that return void; the exception
// fails the test all the same.
std::unique_ptr<ChildProcess> spawn_ok(asio::io_context& io, const ProcessSpec& launch) {
  auto child = ChildProcess::spawn(io.get_executor(), launch);
  if (!child) throw std::runtime_error("spawn failed: " + child.error().message);
  return std::move(*child);
}

ProcessSpec sh(std::string script) { return ProcessSpec{"sh", {"-c", std::move(script)}, {}}; }

// Reads until the pipe reports an error, normally end of file, which comes once no process holds
// the write end any more. as_tuple hands the error over as a value, so the end of the output does
// not throw.
awaitable<std::string> read_to_end(ChildProcess& child) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto [ec, n] = co_await child.stdout_pipe().async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
    out.append(buf, n);
    if (ec) co_return out;
  }
}

// async_read_until may read past the newline, and the surplus stays in `pending`, so later reads
// must use the same string. With "ab\ncd" n is 3: "ab" is returned and "cd" is kept. End of file
// before a newline throws.
awaitable<std::string> read_line(ChildProcess& child, std::string& pending) {
  std::size_t n =
      co_await asio::async_read_until(child.stdout_pipe(), asio::dynamic_buffer(pending), '\n', use_awaitable);
  std::string line = pending.substr(0, n - 1);
  pending.erase(0, n);
  co_return line;
}

// posix_spawn returns once the exec is under way, before the kernel has finished setting
// up the new image (/proc/<pid>/environ can still read empty). A line through cat proves
// the child is running its program.
void settle(asio::io_context& io, ChildProcess& cat) {
  std::string pending;
  // The temporary string lives until the end of the full expression, and run() has finished the
  // write by then.
  run(io, asio::async_write(cat.stdin_pipe(), asio::buffer(std::string("hi\n")), use_awaitable));
  if (run(io, read_line(cat, pending)) != "hi") throw std::runtime_error("cat did not echo");
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zarvo-child-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp() writes the chosen name over the X characters in place, so the path is valid only
    // after the call.
    path_ = templ;
  }
  ~TempDir() {
    // The overload with an error code is used because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& rel, const std::string& content, mode_t mode) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file that is still open for writing, so it must be closed before a spawn.
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// The colon is part of the match, so a name does not match a longer field that starts with it.
// Returns the rest of the line with its leading tab, or an empty string when the process or the
// field is missing.
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

// The mask is in hexadecimal and stoull() skips the tab before it. For a process that is gone the
// text is empty and stoull() throws.
unsigned long long signal_mask(pid_t pid, const std::string& name) {
  return std::stoull(status_field(pid, name), nullptr, 16);
}

// Signal n is bit n - 1: SIGPIPE, 13 on Linux, is bit 12, or 0x1000.
bool in_mask(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

// For our own pid the listing includes the descriptor that reads the directory. Two listings still
// compare equal when the same others are open, since a new descriptor takes the lowest free
// number.
std::set<int> open_fds(pid_t pid) {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.insert(std::stoi(e.path().filename().string()));
  return fds;
}

// Gives text such as "pipe:[number]" for a pipe, so equal texts mean the same pipe. An unreadable
// link gives an empty string.
std::string fd_target(pid_t pid, int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

// ---------------------------------------------------------------------------------------

struct SpawnFailure {
  const char* name;
  // A function, because some specs need files created in the directory made for that case.
  std::function<ProcessSpec(const TempDir&)> launch;
  int code;
  const char* message;
};

// A script without an interpreter line is refused with ENOEXEC and not handed to sh, as execvp()
// would do. The argument with a NUL is built with an explicit length of 3, as the literal would
// otherwise end at the NUL; passed on to exec it would be cut short, so it is rejected.
TEST(ChildProcess, SpawnFailuresCarryTheErrnoAndTheOsText) {
  const SpawnFailure cases[] = {
      {"missing path", [](const TempDir& d) { return ProcessSpec{(d.path() / "nothing").string(), {}, {}}; }, ENOENT,
       "No such file or directory (os error 2)"},
      {"missing name", [](const TempDir&) { return ProcessSpec{"zarvo-no-such-program", {}, {}}; }, ENOENT,
       "No such file or directory (os error 2)"},
      {"empty program", [](const TempDir&) { return ProcessSpec{"", {}, {}}; }, ENOENT,
       "No such file or directory (os error 2)"},
      {"not executable",
       [](const TempDir& d) { return ProcessSpec{d.file("plain", "#!/bin/sh\necho hi\n", 0644).string(), {}, {}}; },
       EACCES, "Permission denied (os error 13)"},
      {"a directory", [](const TempDir& d) { return ProcessSpec{d.path().string(), {}, {}}; }, EACCES,
       "Permission denied (os error 13)"},
      {"no interpreter line",
       [](const TempDir& d) { return ProcessSpec{d.file("headless", "echo hi\n", 0755).string(), {}, {}}; }, ENOEXEC,
       "Exec format error (os error 8)"},
      {"bad env key", [](const TempDir&) { return ProcessSpec{"sh", {}, {{"A=B", "x"}}}; }, EINVAL,
       "Invalid argument (os error 22)"},
      {"nul in argument", [](const TempDir&) { return ProcessSpec{"sh", {std::string("a\0b", 3)}, {}}; }, EINVAL,
       "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    asio::io_context io;
    auto r = ChildProcess::spawn(io.get_executor(), c.launch(dir));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The scripts print the name of their directory, so the output tells which entry of the path was
// chosen.
TEST(ChildProcess, ProgramIsLookedUpOnTheChildsPath) {
  TempDir d;
  d.file("noexec/tool", "#!/bin/sh\necho noexec\n", 0644);
  d.file("b/tool", "#!/bin/sh\necho b\n", 0755);
  d.file("c/tool", "#!/bin/sh\necho c\n", 0755);
  std::filesystem::create_directories(d.path() / "dir/tool");
  auto at = [&](const char* sub) { return (d.path() / sub).string(); };

  // The last rows show which error is left when nothing can be run: a file that is not executable
  // is remembered as EACCES, while a directory of that name counts as not found, ENOENT.
  struct Case {
    std::string program;
    std::string path;
    std::string output;  // empty: spawn fails with `code`
    int code;
  } cases[] = {
      {"tool", at("b") + ":" + at("c"), "b\n", 0},
      {"tool", at("c") + ":" + at("b"), "c\n", 0},
      {"tool", at("noexec") + ":" + at("c"), "c\n", 0},  // not executable: keep looking
      {"tool", at("dir") + ":" + at("b"), "b\n", 0},     // a directory is not a program
      {"tool", at("missing") + ":" + at("b"), "b\n", 0},
      {"tool", at("noexec"), "", EACCES},
      {"tool", at("dir"), "", ENOENT},
      {"sh", at("b"), "", ENOENT},  // on the parent's PATH, not on the child's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " on " + c.path);
    asio::io_context io;
    // The PATH in the spec is the child's, and the lookup must use it and not the parent's.
    auto r = ChildProcess::spawn(io.get_executor(), ProcessSpec{c.program, {}, {{"PATH", c.path}}});
    if (c.output.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    auto& child = **r;
    EXPECT_EQ(run(io, read_to_end(child)), c.output);
    EXPECT_TRUE(run(io, child.wait()).exited());
  }

  // Without an override the parent's PATH applies, which does not hold the temp dirs.
  asio::io_context io;
  auto r = ChildProcess::spawn(io.get_executor(), ProcessSpec{"tool", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
}

TEST(ChildProcess, EmptyPathEntryMeansTheCurrentDirectory) {
  TempDir d;
  d.file("here", "#!/bin/sh\necho here\n", 0755);
  auto old = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is changed only around the two
  // spawns.
  std::filesystem::current_path(d.path());
  asio::io_context io;
  // The path ends in a colon, which leaves an empty last entry. The spec without the colon is the
  // counter-check.
  auto found = ChildProcess::spawn(io.get_executor(), ProcessSpec{"here", {}, {{"PATH", "/nonexistent:"}}});
  auto not_found = ChildProcess::spawn(io.get_executor(), ProcessSpec{"here", {}, {{"PATH", "/nonexistent"}}});
  // Restored before the first assertion: a fatal one returns from the test and would leave later
  // tests in a directory that has been deleted.
  std::filesystem::current_path(old);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(run(io, read_to_end(**found)), "here\n");
  run(io, (*found)->wait());
  EXPECT_FALSE(not_found);
}

TEST(ChildProcess, ArgumentsArePassedVerbatimAfterTheProgramName) {
  asio::io_context io;
  // The shell prints its own command line, whose arguments end in NUL bytes, with a bar for each
  // NUL. The empty argument shows as two bars in a row, the * is not expanded, and the leading
  // "sh" is the name as given, not the path found.
  const std::string script = "tr '\\0' '|' < /proc/$$/cmdline";
  auto child = spawn_ok(io, ProcessSpec{"sh", {"-c", script, "a b", "", "*"}, {}});
  EXPECT_EQ(run(io, read_to_end(*child)), "sh|-c|" + script + "|a b||*|");
  run(io, child->wait());
}

// Read from /proc rather than through a shell, which would tidy up duplicate entries.
std::multimap<std::string, std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  // A multimap, so that an override appended next to the inherited entry would show up as two
  // entries.
  std::multimap<std::string, std::string> env;
  for (std::string entry; std::getline(in, entry, '\0');) {
    // Splits at the first '=', so the entry ZARVO_TEST_ADDED=a=b keeps "a=b" as its value.
    auto eq = entry.find('=');
    env.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  return env;
}

TEST(ChildProcess, EnvironmentIsInheritedWithOverridesApplied) {
  ::setenv("ZARVO_TEST_KEPT", "parent", 1);
  ::setenv("ZARVO_TEST_REPLACED", "parent", 1);
  asio::io_context io;
  // The two variables are unset in the parent right after the spawn; the child has its own copy
  // from the moment it started.
  auto child = spawn_ok(io, ProcessSpec{"cat", {}, {{"ZARVO_TEST_REPLACED", "child"}, {"ZARVO_TEST_ADDED", "a=b"}}});
  ::unsetenv("ZARVO_TEST_KEPT");
  ::unsetenv("ZARVO_TEST_REPLACED");
  settle(io, *child);
  auto env = environment_of(child->pid());
  using Entries = std::vector<std::pair<const std::string, std::string>>;
  auto entries = [&](const std::string& key) {
    auto [from, to] = env.equal_range(key);
    return Entries(from, to);
  };
  // The comparisons are with whole lists, so a second entry for the same key fails them.
  EXPECT_EQ(entries("ZARVO_TEST_KEPT"), (Entries{{"ZARVO_TEST_KEPT", "parent"}}));
  EXPECT_EQ(entries("ZARVO_TEST_REPLACED"), (Entries{{"ZARVO_TEST_REPLACED", "child"}}));
  EXPECT_EQ(entries("ZARVO_TEST_ADDED"), (Entries{{"ZARVO_TEST_ADDED", "a=b"}}));
  EXPECT_EQ(entries("PATH"), (Entries{{"PATH", ::getenv("PATH")}}));
  run(io, child->shutdown());
}

TEST(ChildProcess, OnlyTheStandardDescriptorsReachTheChild) {
  // Descriptors the parent leaks on purpose: no close-on-exec, one of them far up.
  int leaked[2];
  // pipe() sets no close-on-exec flag, so these descriptors would pass to the child unless the
  // spawn closes them.
  ASSERT_EQ(::pipe(leaked), 0);
  int high = ::dup2(leaked[0], 200);
  ASSERT_EQ(high, 200);

  asio::io_context io;
  auto child = spawn_ok(io, ProcessSpec{"cat", {}, {}});
  settle(io, *child);

  EXPECT_EQ(open_fds(child->pid()), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(fd_target(child->pid(), 0).rfind("pipe:", 0), 0u);
  EXPECT_EQ(fd_target(child->pid(), 1).rfind("pipe:", 0), 0u);
  // Standard error is not piped: the child writes to the same target as the parent.
  EXPECT_EQ(fd_target(child->pid(), 2), fd_target(::getpid(), 2));
  // The parent's ends must not pass to children started later. A stray copy of the write end would
  // keep cat from seeing the end of its input.
  EXPECT_TRUE(::fcntl(child->stdin_pipe().native_handle(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(child->stdout_pipe().native_handle(), F_GETFD) & FD_CLOEXEC);

  EXPECT_EQ(run(io, child->shutdown()).exit_code(), 0);
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::close(high);
}

// Pipes and pidfds of children that are gone, or never started, are all closed again.
TEST(ChildProcess, LeavesNoDescriptorBehind) {
  TempDir d;
  auto headless = d.file("headless", "echo hi\n", 0755).string();  // fails after the pipes exist
  // Taken before the io_context exists, which opens descriptors of its own. The block below closes
  // them again before the second listing.
  const auto before = open_fds(::getpid());
  {
    asio::io_context io;
    auto shut_down = spawn_ok(io, ProcessSpec{"cat", {}, {}});
    run(io, shut_down->shutdown());
    // Neither waited for nor shut down, so the cleanup is left to the destructor.
    auto dropped = spawn_ok(io, ProcessSpec{"cat", {}, {}});
    auto exited = spawn_ok(io, sh("exit 0"));
    run(io, exited->wait());
    EXPECT_FALSE(ChildProcess::spawn(io.get_executor(), ProcessSpec{headless, {}, {}}));
  }
  EXPECT_EQ(open_fds(::getpid()), before);
}

TEST(ChildProcess, ChildLeadsItsOwnProcessGroup) {
  asio::io_context io;
  auto child = spawn_ok(io, ProcessSpec{"cat", {}, {}});
  settle(io, *child);
  // A group of its own lets a signal reach the child and its descendants without hitting the test
  // process.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  run(io, child->shutdown());
}

TEST(ChildProcess, ChildStartsWithDefaultSigpipeAndNothingBlocked) {
  sigset_t block, old;
  sigemptyset(&block);
  // A blocked mask passes through exec to the child. SIGUSR1 is blocked only around the spawn, so
  // that there is something the child must not inherit.
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  asio::io_context io;
  auto child = spawn_ok(io, ProcessSpec{"cat", {}, {}});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  settle(io, *child);

  // Checked first because an ignored signal stays ignored across exec: if the parent did not
  // ignore SIGPIPE, the next line would prove nothing.
  EXPECT_TRUE(in_mask(signal_mask(::getpid(), "SigIgn"), SIGPIPE));
  EXPECT_FALSE(in_mask(signal_mask(child->pid(), "SigIgn"), SIGPIPE));
  EXPECT_EQ(signal_mask(child->pid(), "SigBlk"), 0u);
  run(io, child->shutdown());
}

TEST(ChildProcess, ChildWritingToAClosedPipeDiesOfSigpipe) {
  asio::io_context io;
  // With SIGPIPE ignored, echo would merely fail and the loop would run on for ever, so the
  // child's end depends on the default action.
  auto child = spawn_ok(io, sh("while :; do echo y; done"));
  child->close_stdout();
  auto status = run(io, child->wait());
  ASSERT_TRUE(status.signaled()) << status.describe();
  EXPECT_EQ(status.signal(), SIGPIPE);
}

TEST(ChildProcess, ExitStatusIsReportedAndDescribed) {
  struct Case {
    std::string script;
    bool exited;
    int value;
    std::string text;
  } cases[] = {
      {"exit 0", true, 0, "exited with code 0"},
      {"exit 7", true, 7, "exited with code 7"},
      {"kill -USR1 $$", false, SIGUSR1, "killed by SIGUSR1"},
      {"kill -KILL $$", false, SIGKILL, "killed by SIGKILL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    asio::io_context io;
    auto child = spawn_ok(io, sh(c.script));
    auto status = run(io, child->wait());
    EXPECT_EQ(status.exited(), c.exited);
    EXPECT_EQ(status.signaled(), !c.exited);
    EXPECT_EQ(c.exited ? status.exit_code() : status.signal(), c.value);
    EXPECT_EQ(status.describe(), c.text);
    // The status stays available after wait(), and the process has been reaped by then.
    ASSERT_TRUE(child->exit_status());
    EXPECT_EQ(child->exit_status()->raw, status.raw);
    EXPECT_TRUE(reaped(child->pid()));
  }
}

TEST(ChildProcess, SeveralWaitersAllSeeTheExit) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  // The shell blocks in read, so it cannot exit before release() has written a line.
  auto child = spawn_ok(io, sh("read x; exit 5"));
  auto both = [&]() -> awaitable<std::pair<int, int>> {
    auto [a, b] = co_await (child->wait() && child->wait());
    co_return std::pair(a.exit_code(), b.exit_code());
  };
  auto release = [&]() -> awaitable<void> {
    // The temporary string outlives the suspension, since it exists until the whole co_await
    // expression is done.
    co_await asio::async_write(child->stdin_pipe(), asio::buffer(std::string("go\n")), use_awaitable);
  };
  // A void operand adds nothing to the result of &&, so the pair of exit codes comes through
  // alone.
  auto codes = run(io, [&]() -> awaitable<std::pair<int, int>> { co_return co_await (both() && release()); }());
  EXPECT_EQ(codes, std::pair(5, 5));
}

TEST(ChildProcess, CancelledWaitLeavesTheChildAlone) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto child = spawn_ok(io, ProcessSpec{"sleep", {"1000"}, {}});
  auto r = run(io, [&]() -> awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    // || cancels the operand that loses. The index tells which one won: 0 for the exit, 1 for the
    // timer, which is expected after 50 ms.
    auto v = co_await (child->wait() || t.async_wait(use_awaitable));
    co_return v.index();
  }());
  EXPECT_EQ(r, 1u);
  EXPECT_FALSE(child->exit_status());
  EXPECT_FALSE(is_dead(child->pid()));
  child->signal_group(SIGTERM);
  EXPECT_EQ(run(io, child->wait()).signal(), SIGTERM);
  EXPECT_FALSE(child->signal_group(SIGTERM));  // reaped: the pid is no longer ours
}

// Each child gives up at a different step of the shutdown; the status says which step
// ended it, so a step taken too early or skipped shows up as the wrong signal.
TEST(ChildProcess, ShutdownEscalatesUntilTheChildIsGone) {
  // The steps are closing stdin, SIGTERM and SIGKILL. cat leaves at the end of its input; sleep
  // never reads stdin and falls to SIGTERM; the last two ignore SIGTERM and need SIGKILL.
  struct Case {
    const char* name;
    ProcessSpec launch;
    // Set for children that print "ready" once they ignore SIGTERM. A signal sent earlier would
    // kill them, and the status would name SIGTERM.
    bool wait_ready;
    std::string describe;
  } cases[] = {
      {"leaves on stdin EOF", ProcessSpec{"cat", {}, {}}, false, "exited with code 0"},
      {"ignores stdin", ProcessSpec{"sleep", {"1000"}, {}}, false, "killed by SIGTERM"},
      {"sh ignoring SIGTERM", sh("trap '' TERM; echo ready; sleep 1000"), true, "killed by SIGKILL"},
      {"node ignoring SIGTERM",
       ProcessSpec{"node",
                   {"-e",
                    "process.on('SIGTERM', () => {}); process.stdin.on('end', () => {}); process.stdin.resume();"
                    "setInterval(() => {}, 1000); console.log('ready');"},
                   {}},
       true, "killed by SIGKILL"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Short limits for the two waits: a child that needs SIGKILL is gone after about 600 ms.
    c.launch.stdin_grace = 300ms;
    c.launch.term_grace = 300ms;
    asio::io_context io;
    auto child = spawn_ok(io, c.launch);
    if (c.wait_ready) {
      std::string pending;
      ASSERT_EQ(run(io, read_line(*child, pending)), "ready");
    }
    auto status = run(io, child->shutdown());
    EXPECT_EQ(status.describe(), c.describe);
    EXPECT_TRUE(reaped(child->pid()));
    EXPECT_EQ(run(io, child->shutdown()).raw, status.raw);  // idempotent
  }
}

// Whenever the leader goes, what is left of its group goes with it.
TEST(ChildProcess, GrandchildrenDieWithTheLeader) {
  // In each script the shell starts a sleep in the background and prints its pid with $!, then
  // stays alive until its input ends or a line arrives.
  struct Case {
    const char* name;
    const char* script;
    bool shutdown;
  } cases[] = {
      {"shutdown", "sleep 1000 & echo $!; cat", true},
      {"leader exits by itself", "sleep 1000 & echo $!; read x", false},
      {"leader killed", "sleep 1000 & echo $!; read x; kill -KILL $$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto child = spawn_ok(io, sh(c.script));
    std::string pending;
    pid_t grandchild = std::stoi(run(io, read_line(*child, pending)));
    ASSERT_FALSE(is_dead(grandchild));
    // A shell running a script has no job control, so the background sleep stays in the group the
    // child leads, where a signal to the group reaches it.
    EXPECT_EQ(::getpgid(grandchild), child->pid());
    if (c.shutdown) {
      run(io, child->shutdown());
    } else {
      run(io, asio::async_write(child->stdin_pipe(), asio::buffer(std::string("go\n")), use_awaitable));
      run(io, child->wait());
    }
    // The grandchild is not our child and cannot be waited for, so its death is only watched for a
    // while. The leader must already be reaped.
    EXPECT_TRUE(dies_soon(grandchild));
    EXPECT_TRUE(reaped(child->pid()));
  }
}

TEST(ChildProcess, DestructorKillsTheGroupAndReaps) {
  asio::io_context io;
  // The sleep is started after the trap and inherits the ignored SIGTERM, so only SIGKILL ends it.
  auto child = spawn_ok(io, sh("trap '' TERM; sleep 1000 & echo $!; cat"));
  std::string pending;
  pid_t grandchild = std::stoi(run(io, read_line(*child, pending)));
  // Read now, because the object is gone after reset().
  pid_t pid = child->pid();
  ASSERT_FALSE(is_dead(grandchild));
  child.reset();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(dies_soon(grandchild));
}

}  // namespace
