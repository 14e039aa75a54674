#pragma once
// Shared pieces of the HTTP client tests: requests, a fetch that reads the whole body,
// and running a coroutine on the test's runtime without letting a hang go unnoticed.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "rt/result.hpp"
#include "rt/runtime.hpp"
#include "rt/test_support.hpp"
#include "servers/node_server.hpp"
#include "servers/raw_server.hpp"

namespace http_test {

using boost::asio::awaitable;
using rt_test::run;

// Short waits: a client that hangs fails the test quickly instead.
inline http::ClientOptions quick_options() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::seconds(5);
  return options;
}

inline http::Request request_to(const std::string& url, std::string method = "GET", std::string body = "") {
  http::Request r;
  r.method = std::move(method);
  r.url = http::Url::parse(url).value();
  r.body = std::move(body);
  return r;
}

struct Fetched {
  unsigned status = 0;
  http::Headers headers;
  std::string body;
  std::string url;
};

inline awaitable<rt::Result<Fetched, std::string>> fetch(http::Client& client, http::Request request) {
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return rt::err(std::move(sent).error());
  std::unique_ptr<http::Response> response = std::move(*sent);
  auto body = co_await response->read_all();
  if (!body) co_return rt::err(std::move(body).error());
  Fetched f;
  f.status = response->status();
  f.headers = response->headers();
  f.body = std::move(*body);
  f.url = response->url().to_string();
  co_return f;
}

inline awaitable<rt::Result<std::unique_ptr<http::Response>, std::string>> send(http::Client& client,
                                                                                 http::Request request) {
  co_return co_await client.send(std::move(request));
}

// The error text of a fetch that is expected to fail, or "succeeded".
inline std::string failure_of(const rt::Result<Fetched, std::string>& r) { return r ? "succeeded" : r.error(); }

}  // namespace http_test
