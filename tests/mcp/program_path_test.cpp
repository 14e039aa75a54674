/*
 * Checks how two search paths are merged, how the message for a missing program is worded and how
 * a login shell is asked for its PATH. The first two are tables of strings. The shell tests run
 * real processes: they write a small script, pass its path to the probe with a time limit, and
 * check what the probe makes of its output, exit status or silence.
 */
#include "mcp/program_path.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_text;

// Own entries keep their order and come first; login entries follow if they are new. In the first
// row the empty own entry goes, /usr/bin is known already and /opt/x is added once. With nothing
// to add, the own path stays as it is, duplicates included. Entries are compared as text, so
// /usr/bin/ differs from /usr/bin.
TEST(MergedPath, Table) {
  struct Case {
    const char* own;
    const char* login;
    const char* merged;
  };
  for (Case c : {
           Case{"/usr/bin::/bin", "/opt/x:/usr/bin:/opt/x", "/usr/bin:/bin:/opt/x"},
           Case{"", "/a:/b", "/a:/b"},
           Case{"/a:/a", "", "/a:/a"},
           Case{"/a", "::/b::/a:", "/a:/b"},
           Case{"/usr/bin", "/usr/bin/", "/usr/bin:/usr/bin/"},
       }) {
    EXPECT_EQ(mcp::merged_path(c.own, c.login), c.merged) << c.own << " + " << c.login;
  }
}

// The hint is looked up by the trimmed, lower-case command, while the message quotes it as typed.
// A full path gets no hint, even when it ends in npx.
TEST(ProgramNotFound, HintsByToolName) {
  const std::string base = "\" was not found. Make sure it's installed and available on your PATH.";
  EXPECT_EQ(mcp::program_not_found_message(" NPX "),
            "Command \" NPX " + base + " (npx, npm and node come with Node.js \xE2\x80\x94 install it from https://nodejs.org/)");
  EXPECT_EQ(mcp::program_not_found_message("/usr/local/bin/npx"), "Command \"/usr/local/bin/npx" + base);
  EXPECT_EQ(mcp::program_not_found_message("my-server"), "Command \"my-server" + base);
  struct Case {
    const char* command;
    const char* hint_start;
  };
  for (Case c : {Case{"deno", "install Deno from "}, Case{"bunx", "install Bun from "}, Case{"Python3", "install Python from "},
                 Case{"pipx", "install Python from "}, Case{"uvx", "uvx comes with uv \xE2\x80\x94 install it from "},
                 Case{"node", "npx, npm and node come with Node.js"}}) {
    std::string msg = mcp::program_not_found_message(c.command);
    EXPECT_NE(msg.find(std::string(" (") + c.hint_start), std::string::npos) << msg;
    EXPECT_EQ(msg.back(), ')');
  }
}

// Each "shell" is a small script standing in for the user's login shell.
class LoginShell : public ::testing::Test {
 protected:
  // The script ignores its arguments, so the body alone decides what the probe sees.
  std::string shell(const std::string& body) {
    auto p = dir / ("shell" + std::to_string(n++));
    write_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  TempDir dir;
  int n = 0;
};

// The greeting, the empty line and the line of blanks are passed over, and the spaces and \r
// around the path are cut off.
TEST_F(LoginShell, LastNonEmptyLineCounts) {
  EXPECT_EQ(mcp::probe_login_shell_path(shell("echo 'Welcome!'\necho '  /opt/bin:/usr/bin \r'\necho\necho '   '\n"), 5s),
            std::optional<std::string>("/opt/bin:/usr/bin"));
  // The real shell runs the probe command.
  auto real = mcp::probe_login_shell_path("/bin/sh", 5s);
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->empty());
}

// A path printed before a non-zero exit is discarded. So is one with the byte \377, which is not
// valid UTF-8.
TEST_F(LoginShell, FailuresGiveNothing) {
  EXPECT_FALSE(mcp::probe_login_shell_path(shell("echo /x\nexit 3\n"), 5s));
  EXPECT_FALSE(mcp::probe_login_shell_path(shell("printf '/x\\377\\n'\n"), 5s));
  EXPECT_FALSE(mcp::probe_login_shell_path(shell("echo\n"), 5s));
  EXPECT_FALSE(mcp::probe_login_shell_path((dir / "missing").string(), 5s));
  // A login script waiting for input gets end of input, not the user's terminal.
  EXPECT_EQ(mcp::probe_login_shell_path(shell("read answer\necho \"/got:$answer\"\n"), 5s), std::optional<std::string>("/got:"));
}

TEST_F(LoginShell, AHangingShellIsStoppedAtTheLimit) {
  auto started = std::chrono::steady_clock::now();
  // What was printed before the limit does not count either.
  EXPECT_FALSE(mcp::probe_login_shell_path(shell("echo /early\nsleep 30\n"), 300ms));
  // Generous for a slow machine, yet below the 30 s sleep, so waiting for the script to end would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(LoginShell, ItsStderrStaysOutOfOurs) {
  ::testing::internal::CaptureStderr();
  auto path = mcp::probe_login_shell_path(shell("echo 'login noise' >&2\necho /opt/bin\n"), 5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(path, std::optional<std::string>("/opt/bin"));
}

}  // namespace
