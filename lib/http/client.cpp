#include "http/client.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/system_error.hpp>

#include "http/connection.hpp"
#include "rt/ascii.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using boost::system::error_code;
using detail::Connection;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kHeadLimit = 64 * 1024;
// A redirect's body is read this far so its connection can serve the next hop.
constexpr std::size_t kDrainLimit = 64 * 1024;
// Servers close idle connections after a while; older ones are not worth trying.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// A constant, not a std::string: the crash reporter's delivery thread runs on after main
// returns, and can read it while the statics are being destroyed.
constexpr const char* kClosedEarly = "connection closed before message completed";

// A body that collects what the parser decodes until read_some() takes it. Unlike
// string_body it does not reserve the announced Content-Length up front.
struct PieceBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      std::size_t n = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b = *it;
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Parser = beast::http::response_parser<PieceBody>;

struct Idle {
  std::unique_ptr<Connection> conn;
  std::chrono::steady_clock::time_point since;
};

}  // namespace

// What the client and its live responses share; a response that outlives the client
// still finds it here (and then closes its connection rather than pooling it).
struct ClientState {
  ClientState(asio::any_io_executor ex, ClientOptions opts) : executor(std::move(ex)), options(std::move(opts)) {}

  // Made on the first https request: loading the system trust store takes a while, and
  // many clients never need it.
  rt::Result<std::shared_ptr<asio::ssl::context>, std::string> tls_context() {
    std::lock_guard lock(tls_mutex);
    if (!tls && !tls_failure) {
      auto made = detail::make_tls_context(options.extra_ca_file);
      if (made) tls = std::move(*made);
      else tls_failure = std::move(made).error();
    }
    if (tls_failure) return rt::err(*tls_failure);
    return tls;
  }

  std::unique_ptr<Connection> take(const std::string& origin) {
    std::vector<Idle> stale;
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(origin);
      if (it == idle.end()) return nullptr;
      auto now = std::chrono::steady_clock::now();
      // The most recent first: the least likely to have been closed by the server.
      while (!it->second.empty() && !found) {
        Idle entry = std::move(it->second.back());
        it->second.pop_back();
        if (now - entry.since < kIdleLimit && entry.conn->quiet()) found = std::move(entry.conn);
        else stale.push_back(std::move(entry));
      }
      if (it->second.empty()) idle.erase(it);
    }
    return found;
  }

  void give_back(const std::string& origin, std::unique_ptr<Connection> conn) {
    std::lock_guard lock(mutex);
    if (closed || options.max_idle_per_origin == 0) return;
    auto& list = idle[origin];
    if (list.size() >= options.max_idle_per_origin) return;
    list.push_back(Idle{std::move(conn), std::chrono::steady_clock::now()});
  }

  void close() {
    std::map<std::string, std::vector<Idle>> dropped;
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(idle);
  }

  const asio::any_io_executor executor;
  const ClientOptions options;

  std::mutex tls_mutex;
  std::shared_ptr<asio::ssl::context> tls;
  std::optional<std::string> tls_failure;

  std::mutex mutex;
  std::map<std::string, std::vector<Idle>> idle;
  bool closed = false;
};

struct Client::Impl : ClientState {
  using ClientState::ClientState;
};

namespace {

// One response on one connection. Its member coroutines run only while the owner of the
// response awaits them, so the connection has a single user at a time.
class ConnectionResponse final : public Response {
 public:
  ConnectionResponse(std::weak_ptr<ClientState> client, std::string origin, std::unique_ptr<Connection> conn,
                     Url url, bool head_request, std::chrono::milliseconds read_timeout)
      : client_(std::move(client)),
        origin_(std::move(origin)),
        conn_(std::move(conn)),
        head_request_(head_request),
        read_timeout_(read_timeout) {
    url_ = std::move(url);
    new_parser();
  }

  // `stale` is set when the connection ended before any byte of the response: a kept-alive
  // connection the server had closed, on which the request may be sent again.
  awaitable<rt::Result<void, std::string>> read_head(bool& stale) {
    for (;;) {
      if (buffer_.size() > 0) {
        error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (!ec && parser_->is_header_done()) {
          unsigned status = parser_->get().result_int();
          // Interim answers (100 Continue, 103 Early Hints) precede the real one.
          if (status >= 100 && status < 200 && status != 101) {
            new_parser();
            continue;
          }
          status_ = status;
          for (const auto& field : parser_->get()) {
            headers_.push_back(Header{std::string(field.name_string()), std::string(field.value())});
          }
          if (parser_->is_done()) finish();
          co_return rt::Result<void, std::string>{};
        }
        if (ec && ec != beast::http::error::need_more) {
          co_return rt::err("invalid HTTP response: " + ec.message());
        }
      }
      error_code ec = co_await fill();
      if (ec) {
        stale = received_ == 0 && (detail::is_end_of_stream(ec) || ec == asio::error::connection_reset);
        conn_.reset();
        if (detail::is_end_of_stream(ec)) co_return rt::err(kClosedEarly);
        co_return rt::err(read_failure(ec));
      }
    }
  }

  awaitable<rt::Result<std::optional<std::string>, std::string>> read_some() override {
    using R = rt::Result<std::optional<std::string>, std::string>;
    bool need_input = false;
    for (;;) {
      // What was decoded before a failure is still handed out first.
      std::string& body = parser_->get().body();
      if (!body.empty()) {
        std::optional<std::string> piece = std::move(body);
        body.clear();
        co_return R(std::move(piece));
      }
      if (failure_) co_return rt::err(*failure_);
      if (ended_) co_return R(std::nullopt);
      if (parser_->is_done()) {
        finish();
        continue;
      }
      if (buffer_.size() > 0 && !need_input) {
        error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == beast::http::error::need_more || (!ec && used == 0)) need_input = true;
        else if (ec) fail("invalid HTTP response: " + ec.message());
        continue;
      }
      need_input = false;
      error_code ec = co_await fill();
      if (!ec) continue;
      if (!detail::is_end_of_stream(ec)) {
        fail(read_failure(ec));
        continue;
      }
      // The end of a body that runs until the connection closes; for any other framing
      // the message is incomplete.
      peer_closed_ = true;
      error_code eof_ec;
      parser_->put_eof(eof_ec);
      if (eof_ec) fail(kClosedEarly);
    }
  }

 private:
  void new_parser() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // read_all() has its own limit; a stream may run for ever.
    parser_->body_limit(boost::none);
    if (head_request_) parser_->skip(true);
  }

  // Reads what the connection has next into buffer_. A cancelled read closes the
  // connection: the response can no longer be completed.
  awaitable<error_code> fill() {
    auto room = buffer_.prepare(kReadChunk);
    detail::IoResult r;
    try {
      r = co_await conn_->read_some(room, read_timeout_);
    } catch (...) {
      conn_.reset();
      failure_ = kClosedEarly;
      throw;
    }
    buffer_.commit(r.bytes);
    received_ += r.bytes;
    co_return r.ec;
  }

  static std::string read_failure(const error_code& ec) {
    if (ec == asio::error::timed_out) return detail::error_text(ec);
    return "connection error: " + detail::error_text(ec);
  }

  void fail(std::string text) {
    failure_ = std::move(text);
    conn_.reset();
  }

  // The body ended: the connection serves the next request unless the server asked to
  // close it, or sent more than this response.
  void finish() {
    ended_ = true;
    bool reusable = conn_ && parser_->get().keep_alive() && !parser_->need_eof() && !peer_closed_ &&
                    buffer_.size() == 0 && status_ != 101;
    auto client = client_.lock();
    if (reusable && client) client->give_back(origin_, std::move(conn_));
    conn_.reset();
  }

  std::weak_ptr<ClientState> client_;
  std::string origin_;
  std::unique_ptr<Connection> conn_;
  bool head_request_;
  std::chrono::milliseconds read_timeout_;
  std::optional<Parser> parser_;
  beast::flat_buffer buffer_;
  std::size_t received_ = 0;
  bool peer_closed_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

using Exchanged = rt::Result<std::unique_ptr<ConnectionResponse>, std::string>;
using Sent = rt::Result<std::unique_ptr<Response>, std::string>;

bool is_own_header(std::string_view name) {
  return rt::ascii_iequals(name, "Host") || rt::ascii_iequals(name, "Content-Length") ||
         rt::ascii_iequals(name, "Transfer-Encoding") || rt::ascii_iequals(name, "Connection");
}

std::string request_bytes(const Request& request) {
  std::string out = request.method + " " + request.url.target + " HTTP/1.1\r\n";
  std::string host = request.url.origin().substr(request.url.scheme.size() + 3);
  out += "Host: " + host + "\r\n";
  for (const Header& h : request.headers) {
    if (!is_own_header(h.name)) out += h.name + ": " + h.value + "\r\n";
  }
  const std::string& m = request.method;
  if (!request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "\r\n";
  out += request.body;
  return out;
}

rt::Result<void, std::string> check_request(const Request& request) {
  if (!check_header_name(request.method)) return rt::err(std::string("invalid HTTP method"));
  const Url& url = request.url;
  if (url.scheme != "http" && url.scheme != "https") return rt::err("unsupported URL scheme: " + url.scheme);
  if (url.host.empty()) return rt::err(std::string("invalid URL: empty host"));
  bool bad_target = !url.target.starts_with('/') || std::any_of(url.target.begin(), url.target.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  if (bad_target) return rt::err(std::string("invalid URL: invalid character"));
  for (const Header& h : request.headers) {
    if (auto r = check_header_name(h.name); !r) return r;
    if (auto r = check_header_value(h.value); !r) return r;
  }
  return {};
}

// One request on one connection: a kept-alive one if the pool has it, and a fresh one
// when that turns out closed before anything of the response came back.
awaitable<Exchanged> round_trip(std::shared_ptr<ClientState> client, const Request& request) {
  const ClientOptions& options = client->options;
  std::string origin = request.url.origin();
  std::string bytes = request_bytes(request);
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn;
    if (attempt == 0) conn = client->take(origin);
    bool reused = conn != nullptr;
    if (!conn) {
      std::shared_ptr<asio::ssl::context> tls;
      if (request.url.scheme == "https") {
        auto context = client->tls_context();
        if (!context) co_return rt::err("error trying to connect: tls handshake error: " + context.error());
        tls = std::move(*context);
      }
      auto opened = co_await Connection::open(client->executor, request.url, std::move(tls), options.connect_timeout);
      if (!opened) co_return rt::err(std::move(opened).error());
      conn = std::move(*opened);
    }

    error_code written = co_await conn->write_all(bytes, options.read_timeout);
    if (written) {
      if (reused && written != asio::error::timed_out) continue;
      if (written == asio::error::timed_out) co_return rt::err(detail::error_text(written));
      co_return rt::err("connection error: " + detail::error_text(written));
    }

    auto response = std::make_unique<ConnectionResponse>(client, origin, std::move(conn), request.url,
                                                         request.method == "HEAD", options.read_timeout);
    bool stale = false;
    auto head = co_await response->read_head(stale);
    if (head) co_return std::move(response);
    if (stale && reused) continue;
    co_return rt::err(std::move(head).error());
  }
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_headers(Headers& headers, const std::vector<std::string_view>& names) {
  std::erase_if(headers, [&](const Header& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return rt::ascii_iequals(h.name, n); });
  });
}

// The request the next hop sends: 303 (and 301 or 302 after a POST) turn into a GET
// without body; credentials stay behind when the hop leaves the origin.
void follow(Request& request, unsigned status, Url next) {
  bool to_get = status == 303 ? request.method != "HEAD" : (status == 301 || status == 302) && request.method == "POST";
  if (to_get) {
    request.method = "GET";
    request.body.clear();
    remove_headers(request.headers, {"Content-Type", "Content-Encoding", "Content-Language"});
  }
  if (next.origin() != request.url.origin()) {
    std::vector<std::string_view> secrets{"Authorization", "Proxy-Authorization", "Cookie"};
    for (const std::string& name : request.secret_headers) secrets.push_back(name);
    remove_headers(request.headers, secrets);
  }
  request.url = std::move(next);
}

awaitable<void> drain(ConnectionResponse& response) {
  std::size_t seen = 0;
  while (seen <= kDrainLimit) {
    auto piece = co_await response.read_some();
    if (!piece || !*piece) co_return;
    seen += (*piece)->size();
  }
}

awaitable<Sent> send_on(std::shared_ptr<ClientState> client, Request request) {
  if (auto checked = check_request(request); !checked) co_return rt::err(std::move(checked).error());
  int redirects = 0;
  for (;;) {
    auto answered = co_await round_trip(client, request);
    if (!answered) co_return rt::err(std::move(answered).error());
    std::unique_ptr<ConnectionResponse> response = std::move(*answered);
    auto location = response->header("Location");
    if (!request.follow_redirects || !is_redirect(response->status()) || !location)
      co_return std::unique_ptr<Response>(std::move(response));

    if (redirects >= client->options.max_redirects) co_return rt::err(std::string("too many redirects"));
    auto next = request.url.resolve(*location);
    if (!next) co_return rt::err(std::move(next).error());
    ++redirects;
    unsigned status = response->status();
    co_await drain(*response);
    response.reset();
    follow(request, status, std::move(*next));
  }
}

}  // namespace

awaitable<rt::Result<std::string, std::string>> Response::read_all(std::size_t limit) {
  std::string all;
  for (;;) {
    auto piece = co_await read_some();
    if (!piece) co_return rt::err(std::move(piece).error());
    if (!*piece) co_return std::move(all);
    if ((*piece)->size() > limit - all.size()) co_return rt::err(std::string("response body too large"));
    all += **piece;
  }
}

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

Client::~Client() { impl_->close(); }

awaitable<rt::Result<std::unique_ptr<Response>, std::string>> Client::send(Request request) {
  return send_on(impl_, std::move(request));
}

}  // namespace http
