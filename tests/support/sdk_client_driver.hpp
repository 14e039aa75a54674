#pragma once
// The SDK's own client (tests/fixtures/sdk_client.mjs) as a child process, read one JSON
// line at a time; every wait is bounded.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/child_process.hpp"
#include "mcpkit/io_run.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"

namespace testing_support {

class SdkClientDriver {
 public:
  // `env` is added to the driver's environment (SDK_CLIENT_BEARER: a token it sends).
  SdkClientDriver(rt::Runtime& rt, const std::string& url, const std::string& scenario,
                  std::map<std::string, std::string> env = {})
      : rt_(rt) {
    mcpkit::ProcessSpec launch;
    launch.program = testing_support::node_binary();
    launch.args = {testing_support::fixture_script("sdk_client.mjs"), url, scenario};
    launch.env_overrides = std::move(env);
    auto child = mcpkit::ChildProcess::spawn(rt.executor(), launch);
    if (!child) throw std::runtime_error(child.error().message);
    child_ = std::move(*child);
  }
  ~SdkClientDriver() {
    rt_.block_on([](mcpkit::ChildProcess* c) -> boost::asio::awaitable<void> { (void)co_await c->shutdown(); }(child_.get()));
  }
  nlohmann::json next() {
    return rt_.block_on(mcpkit_testing::within_limit([this]() -> boost::asio::awaitable<nlohmann::json> {
      auto n = co_await boost::asio::async_read_until(child_->stdout_pipe(), boost::asio::dynamic_buffer(buffer_), '\n',
                                               boost::asio::use_awaitable);
      std::string line = buffer_.substr(0, n - 1);
      buffer_.erase(0, n);
      co_return nlohmann::json::parse(line);
    }()));
  }
  void say(std::string line) {
    rt_.block_on(mcpkit_testing::within_limit([this, line]() -> boost::asio::awaitable<void> {
      std::string text = line + "\n";
      co_await boost::asio::async_write(child_->stdin_pipe(), boost::asio::buffer(text), boost::asio::use_awaitable);
    }()));
  }
  int exit_code() {
    auto status = rt_.block_on(mcpkit_testing::within_limit([this]() -> boost::asio::awaitable<mcpkit::ExitStatus> { co_return co_await child_->wait(); }()));
    return status.exited() ? status.exit_code() : -1;
  }

 private:
  rt::Runtime& rt_;
  std::unique_ptr<mcpkit::ChildProcess> child_;
  std::string buffer_;
};

}  // namespace testing_support
