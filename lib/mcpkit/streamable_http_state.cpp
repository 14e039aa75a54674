/*
 * Stateless helpers that sort HTTP answers and JSON-RPC messages for the transport. The media type
 * decides how an answer is read, and the two id functions match a request with its answer. A
 * failed status becomes one text, built on status_text().
 */
#include "mcpkit/streamable_http_state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "jsonio/utf8.hpp"
#include "rt/ascii.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;

namespace streamable {

// The media type without parameters, lower case.
std::string media_type(const http::Response& r) {
  std::string t = rt::ascii_lower(r.header("content-type").value_or(""));
  // "Text/HTML ; charset=utf-8" is by now lower case and becomes "text/html " here; the loop below
  // drops the blank.
  if (auto semi = t.find(';'); semi != std::string::npos) t.resize(semi);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t;
}

std::string status_text(unsigned status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string out = "HTTP status " + std::to_string(status);
  // Beast gives this marker for a code it does not know, so 599 yields just "HTTP status 599".
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out += reason;
  }
  return out;
}

// The pointer leads into `m`, so it must not outlive that message.
const RequestId* request_id(const Message& m) {
  if (auto* r = std::get_if<Request>(&m)) return &r->id;
  return nullptr;
}

// The id a server message answers, if it is an answer.
std::optional<RequestId> answered_id(const Message& m) {
  if (auto* r = std::get_if<Response>(&m)) return r->id;
  if (auto* e = std::get_if<ErrorResponse>(&m)) return e->id;
  return std::nullopt;
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

awaitable<std::string> status_failure(std::unique_ptr<http::Response> r) {
  if (r->status() == 401) co_return "Auth required: " + status_text(401);
  std::string text = status_text(r->status());
  auto body = co_await r->read_all(16 * 1024);
  if (body && !body->empty()) {
    // The cut counts bytes and may split a character, so the lossy conversion comes after it.
    std::string preview = jsonio::utf8_lossy(body->substr(0, kErrorBodyPreview));
    while (!preview.empty() && (preview.back() == '\n' || preview.back() == '\r')) preview.pop_back();
    text += ": " + preview;
  }
  co_return text;
}

}  // namespace streamable

}  // namespace mcpkit
