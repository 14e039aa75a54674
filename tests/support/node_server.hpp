#pragma once
// A node fixture server started for one test: it prints "listening <port>" once ready
// and exits when its stdin closes, which the destructor does.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "mcpkit/child_process.hpp"
#include "support/fixtures.hpp"

namespace testing_support {

class NodeServer {
 public:
  NodeServer(const mcpkit::ChildProcess::Executor& executor, const std::string& script,
             std::map<std::string, std::string> env = {}) {
    mcpkit::ProcessSpec launch{"node", {fixture_script(script)}, std::move(env)};
    launch.stdin_grace = std::chrono::milliseconds(500);
    auto child = mcpkit::ChildProcess::spawn(executor, launch);
    if (!child) throw std::runtime_error(child.error().message);
    child_ = std::move(child).value();
    // Read synchronously: nothing else uses the pipe yet.
    boost::asio::streambuf buf;
    boost::asio::read_until(child_->stdout_pipe(), buf, '\n');
    std::string line(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
    if (line.rfind("listening ", 0) != 0) throw std::runtime_error("fixture said: " + line);
    port_ = std::stoi(line.substr(10));
  }
  ~NodeServer() {
    if (child_) child_->close_stdin();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<mcpkit::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace testing_support
