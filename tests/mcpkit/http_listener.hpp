#pragma once
// A loopback listener for tests: accepts on 127.0.0.1, port 0, and serves each connection
// with the real http::serve_connection until the listener goes.

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace mcpkit_testing {

class HttpListener {
 public:
  HttpListener(rt::Runtime& rt, http::RequestHandler handler, http::ServerLimits limits = {})
      : acceptor_(rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}),
        tasks_(std::make_shared<Tasks>()) {
    port_ = acceptor_.local_endpoint().port();
    auto executor = rt.executor();
    accept_ = rt::spawn(executor, [this, executor, handler, limits, tasks = tasks_]() -> boost::asio::awaitable<void> {
      for (;;) {
        auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
        auto served = http::serve_connection(std::move(socket), handler, limits);
        auto task = rt::spawn(executor, std::move(served));
        std::lock_guard lock(tasks->mutex);
        tasks->running.push_back(task);
      }
    });
  }
  ~HttpListener() {
    accept_.abort();
    (void)accept_.wait_for(std::chrono::seconds(10));
    std::vector<rt::AbortHandle> running;
    {
      std::lock_guard lock(tasks_->mutex);
      running.swap(tasks_->running);
    }
    // Connections whose clients went end on their own; only the rest are aborted. (Boost
    // 1.81 may touch freed memory when the abort of a task awaiting co_spawn(...,
    // use_awaitable) meets that task's own end.)
    for (auto& t : running) {
      if (t.wait_for(std::chrono::seconds(2))) continue;
      t.abort();
      (void)t.wait_for(std::chrono::seconds(10));
    }
  }
  unsigned short port() const { return port_; }

 private:
  struct Tasks {
    std::mutex mutex;
    std::vector<rt::AbortHandle> running;
  };
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::shared_ptr<Tasks> tasks_;
  rt::AbortHandle accept_;
};

}  // namespace mcpkit_testing
