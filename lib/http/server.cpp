#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "http/deadline.hpp"
#include "http/h2_session.hpp"
#include "http/server_detail.hpp"

namespace http {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace detail {

awaitable<bool> Wakeup::wait(std::chrono::milliseconds timeout) {
  if (!pending_) {
    timer_.expires_after(timeout);
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await throw_if_cancelled();
    if (!ec && !pending_) co_return false;
  }
  pending_ = false;
  co_return true;
}

awaitable<void> Wakeup::wait() {
  while (!pending_) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await throw_if_cancelled();
  }
  pending_ = false;
}

ServerResponse refusal(unsigned status) {
  return ServerResponse::with_body(status, "text/plain; charset=utf-8", std::string(refusal_text(status)));
}

bool sendable_header(const Header& header) {
  static constexpr std::array<std::string_view, 5> kFraming = {"content-length", "transfer-encoding", "connection",
                                                               "keep-alive", "upgrade"};
  if (!check_header_name(header.name) || !check_header_value(header.value)) return false;
  return std::none_of(kFraming.begin(), kFraming.end(), [&](std::string_view framing) {
    return std::equal(framing.begin(), framing.end(), header.name.begin(), header.name.end(),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); });
  });
}

}  // namespace detail

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

bool is_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Reads until the first bytes tell the protocol: all 24 of the HTTP/2 preface, or any
// byte that differs from it. Nothing when the peer went quiet or away before `until`.
awaitable<std::optional<std::string>> first_bytes(tcp::socket& socket, std::chrono::steady_clock::time_point until) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_at(until);
  std::string got;
  while (got.size() < kPreface.size() && kPreface.substr(0, got.size()) == got) {
    std::array<char, 4096> chunk;
    auto read = socket.async_read_some(asio::buffer(chunk), asio::bind_executor(ex, asio::deferred));
    detail::IoResult r = co_await detail::before(deadline, ex, std::move(read));
    if (r.ec || r.bytes == 0) co_return std::nullopt;
    got.append(chunk.data(), r.bytes);
  }
  co_return got;
}

awaitable<void> serve(tcp::socket& socket, RequestHandler handler, const detail::ConnectionTerms& terms) {
  // A silent peer is held no longer than a slow head: the first head's time starts now.
  const auto head_deadline = std::chrono::steady_clock::now() + terms.limits.head_timeout;
  std::optional<std::string> initial = co_await first_bytes(socket, head_deadline);
  if (!initial) co_return;
  if (initial->compare(0, kPreface.size(), kPreface) == 0) {
    co_await detail::serve_h2(std::move(socket), std::move(*initial), std::move(handler), terms);
  } else {
    co_await detail::serve_h1(socket, std::move(*initial), head_deadline, handler, terms);
  }
}

}  // namespace

awaitable<void> serve_connection(tcp::socket socket, RequestHandler handler, ServerLimits limits, ConnectionSlot slot,
                                 std::shared_ptr<BodyBudget> bodies) {
  using namespace asio::experimental::awaitable_operators;
  std::exception_ptr failure;
  // A response goes out in several writes (head, SSE events, the last chunk); with Nagle's
  // delay each small write after the first waits for the peer's delayed ACK, some 40 ms.
  boost::system::error_code nodelay_failed;
  socket.set_option(tcp::no_delay(true), nodelay_failed);
  detail::ConnectionTerms terms{limits, &slot, std::move(bodies)};
  try {
    if (slot) {
      // Given up for a newer connection: ends like a cancellation, but only this one.
      auto served = serve(socket, std::move(handler), terms);
      auto evicted = slot.evicted().cancelled();
      co_await (std::move(served) || std::move(evicted));
    } else {
      co_await serve(socket, std::move(handler), terms);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  // Only cancellation leaves: any other failure ends just this connection.
  if (failure && is_aborted(failure)) std::rethrow_exception(failure);
}

std::chrono::steady_clock::time_point body_deadline(const ServerLimits& limits,
                                                    std::chrono::steady_clock::time_point start,
                                                    std::size_t received) {
  using namespace std::chrono;
  milliseconds at_rate{0};
  if (limits.min_body_rate > 0) {
    at_rate = duration_cast<milliseconds>(duration<double>(double(received) / double(limits.min_body_rate)));
  }
  return start + std::max(limits.body_timeout, at_rate);
}

ServerResponse ServerResponse::with_body(unsigned status, std::string content_type, std::string body) {
  ServerResponse response;
  response.status = status;
  response.headers.push_back(Header{"Content-Type", std::move(content_type)});
  response.body = std::move(body);
  return response;
}

namespace {

// Calls `line` with each line of `text`, split at LF, CR or CRLF; an empty text is one
// empty line, and a text ending in a line end has an empty last line.
template <class F>
void each_line(std::string_view text, F line) {
  for (;;) {
    std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line(text);
      return;
    }
    line(text.substr(0, end));
    std::size_t skip = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    text.remove_prefix(end + skip);
  }
}

}  // namespace

std::string sse_event(std::string_view data, std::string_view id, std::string_view event,
                      std::optional<std::chrono::milliseconds> retry) {
  std::string out;
  out.reserve(data.size() + id.size() + event.size() + 32);
  if (!event.empty()) out.append("event: ").append(event).append("\n");
  if (!id.empty()) out.append("id: ").append(id).append("\n");
  if (retry) out.append("retry: ").append(std::to_string(retry->count())).append("\n");
  // "data: " with its space: the reader drops one leading space, so data that starts
  // with a space keeps it.
  each_line(data, [&](std::string_view line) { out.append("data: ").append(line).append("\n"); });
  out.append("\n");
  return out;
}

std::string sse_comment(std::string_view text) {
  std::string out;
  each_line(text, [&](std::string_view line) { out.append(": ").append(line).append("\n"); });
  out.append("\n");
  return out;
}

}  // namespace http
