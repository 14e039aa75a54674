#pragma once
// HTTP/1.1 client for talking to remote MCP servers and OAuth endpoints: plain and TLS
// (system trust store, SNI, host-name verification), kept-alive connections per origin,
// bounded connect and read waits, and bodies streamed as they arrive (for SSE).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "rt/result.hpp"

namespace http {

// An absolute http or https address. `target` is the path and query as sent in the
// request line ("/" when the address has no path); a fragment is dropped.
struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal without its brackets
  std::uint16_t port = 0;
  std::string target;

  // Texts: "relative URL without a base", "unsupported URL scheme: {}", "invalid URL: {}".
  static rt::Result<Url, std::string> parse(std::string_view text);
  // "https://host:port" with the port left out when it is the scheme's default.
  std::string origin() const;
  std::string to_string() const;  // origin() + target
  // `reference` (absolute, or relative like a Location header) resolved against this.
  rt::Result<Url, std::string> resolve(std::string_view reference) const;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The first value of `name` (compared without case), if any.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// The checks every outgoing header passes: a name is an RFC 9110 token, a value holds no
// control character but the tab. Texts: "invalid HTTP header name", "failed to parse
// header value".
rt::Result<void, std::string> check_header_name(std::string_view name);
rt::Result<void, std::string> check_header_value(std::string_view value);

struct Request {
  std::string method = "GET";
  Url url;
  Headers headers;  // Host, Content-Length, Transfer-Encoding and Connection are the client's own
  std::string body;
  // Names (any case) of headers that carry secrets: with Authorization, Proxy-Authorization
  // and Cookie they are dropped when a redirect leads to another origin.
  std::vector<std::string> secret_headers;
  // False: a redirect is answered as it came, not followed (a body that must reach only
  // the address it was meant for).
  bool follow_redirects = true;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The longest wait for the next bytes of a response head or body (and for each write of
  // the request).
  std::chrono::milliseconds read_timeout{std::chrono::seconds(300)};
  // Redirects followed; one more is "too many redirects".
  int max_redirects = 10;
  // PEM file of extra trusted certificates, added to the system store (tests).
  std::optional<std::string> extra_ca_file;
  // Idle kept-alive connections per origin.
  std::size_t max_idle_per_origin = 8;
};

// A response whose head has arrived; the body is read as it comes. Dropping it before the
// body ended closes its connection instead of returning it to the pool.
class Response {
 public:
  virtual ~Response() = default;
  unsigned status() const { return status_; }
  const Headers& headers() const { return headers_; }
  std::optional<std::string> header(std::string_view name) const { return find_header(headers_, name); }
  // The address that answered, after redirects.
  const Url& url() const { return url_; }

  // The next piece of the body (chunked framing removed); nothing at its end. Honours
  // asio cancellation; errors are texts like read errors below.
  virtual boost::asio::awaitable<rt::Result<std::optional<std::string>, std::string>> read_some() = 0;
  // The rest of the body; more than `limit` bytes is "response body too large".
  boost::asio::awaitable<rt::Result<std::string, std::string>> read_all(std::size_t limit = 64 * 1024 * 1024);

 protected:
  unsigned status_ = 0;
  Headers headers_;
  Url url_;
};

// Failure texts keep the words callers match on:
//   "error trying to connect: dns error: {resolver text}"
//   "error trying to connect: tcp connect error: Connection refused (os error 111)"
//   "error trying to connect: tls handshake error: {detail}"   (certificate failures included)
//   "operation timed out" (connect or read wait exceeded)
//   "connection closed before message completed", "invalid HTTP response: {detail}",
//   "too many redirects"
class Client {
 public:
  Client(boost::asio::any_io_executor executor, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the response head, following redirects (303, and 301
  // or 302 after a POST, turn into a GET without body; 307 and 308 keep method and body).
  // Any status is a response, not an error. Safe to call from several coroutines at once.
  boost::asio::awaitable<rt::Result<std::unique_ptr<Response>, std::string>> send(Request request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
