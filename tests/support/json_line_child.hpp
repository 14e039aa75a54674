#pragma once
// A node script run as a child process that prints one JSON object per line on stdout and
// reads lines on stdin, as the test drivers of tests/fixtures do. Every wait is bounded; the
// destructor shuts the child down. Not thread-safe: one test thread drives it.

#include <sys/ioctl.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/child_process.hpp"
#include "mcpkit/io_run.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"

namespace testing_support {

class JsonLineChild {
 public:
  // Runs `node <fixtures>/<script> <args...>` with `env` added to its environment.
  JsonLineChild(rt::Runtime& rt, const std::string& script, std::vector<std::string> args,
                std::map<std::string, std::string> env)
      : rt_(rt) {
    mcpkit::ProcessSpec launch;
    launch.program = node_binary();
    launch.args = {fixture_script(script)};
    for (auto& a : args) launch.args.push_back(std::move(a));
    launch.env_overrides = std::move(env);
    auto child = mcpkit::ChildProcess::spawn(rt.executor(), launch);
    if (!child) throw std::runtime_error(child.error().message);
    child_ = std::move(*child);
  }
  ~JsonLineChild() {
    rt_.block_on([](mcpkit::ChildProcess* c) -> boost::asio::awaitable<void> { (void)co_await c->shutdown(); }(child_.get()));
  }
  JsonLineChild(const JsonLineChild&) = delete;
  JsonLineChild& operator=(const JsonLineChild&) = delete;

  // The next line; waits (boundedly) for one.
  nlohmann::json read_line() {
    if (auto line = buffered_line()) return *line;
    return rt_.block_on(mcpkit_testing::within_limit([this]() -> boost::asio::awaitable<nlohmann::json> {
      auto n = co_await boost::asio::async_read_until(child_->stdout_pipe(), boost::asio::dynamic_buffer(buffer_), '\n',
                                                      boost::asio::use_awaitable);
      std::string line = buffer_.substr(0, n - 1);
      buffer_.erase(0, n);
      co_return nlohmann::json::parse(line);
    }()));
  }
  // Every whole line the child has written by now, without waiting: only as many bytes as
  // FIONREAD reports are read.
  std::vector<nlohmann::json> available_lines() {
    auto& pipe = child_->stdout_pipe();
    int ready = 0;
    if (::ioctl(pipe.native_handle(), FIONREAD, &ready) == 0 && ready > 0) {
      std::string chunk(static_cast<std::size_t>(ready), '\0');
      boost::system::error_code ec;
      auto n = pipe.read_some(boost::asio::buffer(chunk), ec);
      buffer_.append(chunk, 0, n);
    }
    std::vector<nlohmann::json> lines;
    while (auto line = buffered_line()) lines.push_back(std::move(*line));
    return lines;
  }
  void write_line(const std::string& line) {
    rt_.block_on(mcpkit_testing::within_limit([this, text = line + "\n"]() -> boost::asio::awaitable<void> {
      co_await boost::asio::async_write(child_->stdin_pipe(), boost::asio::buffer(text), boost::asio::use_awaitable);
    }()));
  }
  // Waits for the child to end; its exit status, -1 when a signal ended it.
  int exit_code() {
    auto status = rt_.block_on(mcpkit_testing::within_limit(
        [this]() -> boost::asio::awaitable<mcpkit::ExitStatus> { co_return co_await child_->wait(); }()));
    return status.exited() ? status.exit_code() : -1;
  }

 private:
  std::optional<nlohmann::json> buffered_line() {
    auto end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return nlohmann::json::parse(line);
  }

  rt::Runtime& rt_;
  std::unique_ptr<mcpkit::ChildProcess> child_;
  std::string buffer_;
};

}  // namespace testing_support
