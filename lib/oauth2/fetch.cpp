/*
 * Runs one HTTP request against a deadline and turns body text into JSON. fetch() races
 * exchange(), which does the sending and reading, against a timer, and the first to finish decides
 * the result. Failed requests come back as error texts in the Result.
 */
#include "oauth2/fetch.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jsonio/lossy_parser.hpp"

namespace oauth2 {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kBodyLimit = 1024 * 1024;

awaitable<rt::Result<Answer, std::string>> exchange(std::shared_ptr<http::Client> client, http::Request request,
                                                    bool read_body) {
  auto sent = co_await client->send(std::move(request));
  if (!sent) co_return rt::err(std::move(sent).error());
  std::unique_ptr<http::Response> response = std::move(*sent);
  Answer a;
  a.status = response->status();
  a.headers = response->headers();
  if (read_body) {
    // A body that cannot be read in full fails the whole exchange, dropping the status and headers
    // already copied.
    auto body = co_await response->read_all(kBodyLimit);
    if (!body) co_return rt::err(std::move(body).error());
    a.body = std::move(*body);
  }
  co_return std::move(a);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  // Only whole seconds are shortened: 1500 stays "1500ms", while 2000 gives "2s" and 0 gives "0s".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

awaitable<rt::Result<Answer, std::string>> fetch(std::shared_ptr<http::Client> client, http::Request request,
                                                 std::chrono::milliseconds limit, bool read_body) {
  auto work = exchange(std::move(client), std::move(request), read_body);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto expiry = timer.async_wait(asio::use_awaitable);
  // The operator cancels the loser and waits for it to end. An error Result from exchange() still
  // counts as finishing, so it is returned at once.
  auto first = co_await (std::move(work) || std::move(expiry));
  if (first.index() == 1) co_return rt::err("timed out after " + duration_text(limit));
  co_return std::move(std::get<0>(first));
}

std::optional<nlohmann::json> json_of_body(std::string_view body) {
  auto doc = jsonio::parse_lossy(body);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace oauth2
