#include "http/connection.hpp"

#include <netdb.h>
#include <poll.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "rt/os_error.hpp"

namespace http::detail {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// getaddrinfo runs on asio's resolver thread and cannot be interrupted, so the answer
// comes through a channel whose wait can be given up on.
using Resolved = asio::experimental::concurrent_channel<void(error_code, tcp::resolver::results_type)>;

awaitable<rt::Result<std::vector<tcp::endpoint>, std::string>> resolve(asio::any_io_executor executor,
                                                                       const Url& url,
                                                                       asio::steady_timer& deadline) {
  using R = rt::Result<std::vector<tcp::endpoint>, std::string>;
  error_code ec;
  asio::ip::address literal = asio::ip::make_address(url.host, ec);
  if (!ec) {
    std::vector<tcp::endpoint> one{tcp::endpoint(literal, url.port)};
    co_return R(std::move(one));
  }

  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Resolved>(ex, 1);
  tcp::resolver resolver(executor);
  resolver.async_resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service,
                         [channel](error_code ec, tcp::resolver::results_type results) {
                           channel->try_send(ec, std::move(results));
                         });
  auto receive = channel->async_receive(asio::bind_executor(ex, asio::deferred));
  auto wait = deadline.async_wait(asio::bind_executor(ex, asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(receive), std::move(wait));
  auto both = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, resolve_ec, results, timer_ec] = co_await std::move(both);

  co_await throw_if_cancelled();
  if (order[0] == 1 && !timer_ec) co_return rt::err(std::string("operation timed out"));
  if (resolve_ec == asio::error::operation_aborted) throw_aborted();

  // Back to getaddrinfo's own wording, which asio folds into a few codes.
  std::string failure;
  if (resolve_ec == asio::error::host_not_found) failure = ::gai_strerror(EAI_NONAME);
  else if (resolve_ec == asio::error::host_not_found_try_again) failure = ::gai_strerror(EAI_AGAIN);
  else if (resolve_ec == asio::error::no_recovery) failure = ::gai_strerror(EAI_FAIL);
  else if (resolve_ec) failure = error_text(resolve_ec);
  else if (results.empty()) failure = "no addresses";
  if (!failure.empty()) {
    co_return rt::err("error trying to connect: dns error: failed to lookup address information: " + failure);
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return R(std::move(endpoints));
}

std::string handshake_failure(ssl::stream<tcp::socket>& stream, const error_code& ec) {
  long verify = ::SSL_get_verify_result(stream.native_handle());
  std::string detail;
  if (verify != X509_V_OK)
    detail = std::string("certificate verify failed: ") + ::X509_verify_cert_error_string(verify);
  else if (is_end_of_stream(ec)) detail = "connection closed by the server";
  else detail = error_text(ec);
  return "error trying to connect: tls handshake error: " + detail;
}

}  // namespace

std::string error_text(const error_code& ec) {
  if (ec == asio::error::timed_out) return "operation timed out";
  return rt::os_error_text(ec);
}

bool is_end_of_stream(const error_code& ec) { return ec == asio::error::eof || ec == ssl::error::stream_truncated; }

rt::Result<std::shared_ptr<ssl::context>, std::string> make_tls_context(
    const std::optional<std::string>& extra_ca_file) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  ::SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  // Offered so that servers which insist on ALPN agree on HTTP/1.1 rather than refuse.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  ::SSL_CTX_set_alpn_protos(context->native_handle(), kAlpn, sizeof kAlpn);
  context->set_verify_mode(ssl::verify_peer);
  error_code ec;
  // A system without a trust store still works with an extra CA file.
  context->set_default_verify_paths(ec);
  if (extra_ca_file) {
    context->load_verify_file(*extra_ca_file, ec);
    if (ec) return rt::err("cannot load the CA file " + *extra_ca_file + ": " + ec.message());
  }
  return context;
}

Connection::Connection(tcp::socket socket) : plain_(std::move(socket)) {}

Connection::Connection(tcp::socket socket, std::shared_ptr<ssl::context> tls)
    : tls_context_(std::move(tls)), tls_(std::in_place, std::move(socket), *tls_context_) {}

Connection::~Connection() = default;

tcp::socket& Connection::socket() { return plain_ ? *plain_ : tls_->next_layer(); }

awaitable<Connection::Opened> Connection::open(asio::any_io_executor executor, Url url,
                                               std::shared_ptr<ssl::context> tls, std::chrono::milliseconds timeout) {
  auto ex = co_await asio::this_coro::executor;
  // One deadline for the whole set-up: resolving, connecting and the TLS handshake.
  asio::steady_timer deadline(ex);
  deadline.expires_after(timeout);

  auto endpoints = co_await resolve(executor, url, deadline);
  if (!endpoints) co_return rt::err(std::move(endpoints).error());

  tcp::socket socket(executor);
  error_code last = asio::error::host_not_found;
  for (const tcp::endpoint& endpoint : *endpoints) {
    error_code ec;
    socket.close(ec);
    socket.open(endpoint.protocol(), ec);
    if (ec) {
      last = ec;
      continue;
    }
    auto connect = socket.async_connect(endpoint, asio::bind_executor(ex, asio::deferred));
    IoResult r = co_await before(deadline, ex, std::move(connect));
    last = r.ec;
    if (!last || last == asio::error::timed_out) break;
  }
  if (last == asio::error::timed_out) co_return rt::err(std::string("operation timed out"));
  if (last) co_return rt::err("error trying to connect: tcp connect error: " + error_text(last));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);

  if (url.scheme != "https") co_return std::unique_ptr<Connection>(new Connection(std::move(socket)));

  std::unique_ptr<Connection> conn(new Connection(std::move(socket), std::move(tls)));
  ssl::stream<tcp::socket>& stream = *conn->tls_;
  error_code not_an_address;
  asio::ip::make_address(url.host, not_an_address);
  // Server names are host names only (RFC 6066).
  if (not_an_address) ::SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
  ssl::host_name_verification matches(url.host);
  stream.set_verify_callback([matches](bool preverified, ssl::verify_context& ctx) mutable {
    if (!preverified) return false;
    bool ok = matches(preverified, ctx);
    // Recorded so the failure names the cause rather than a bare "verify failed".
    if (!ok) ::X509_STORE_CTX_set_error(ctx.native_handle(), X509_V_ERR_HOSTNAME_MISMATCH);
    return ok;
  });
  auto handshake = stream.async_handshake(ssl::stream_base::client, asio::bind_executor(ex, asio::deferred));
  IoResult r = co_await before(deadline, ex, std::move(handshake));
  if (r.ec == asio::error::timed_out) co_return rt::err(std::string("operation timed out"));
  if (r.ec) co_return rt::err(handshake_failure(stream, r.ec));
  co_return std::move(conn);
}

awaitable<IoResult> Connection::read_some(asio::mutable_buffer into, std::chrono::milliseconds timeout) {
  if (plain_) {
    // A read that comes in time leaves no timer to cancel (see Watchdog). A TLS read is
    // several socket operations, and keeps a timer of its own below.
    if (!watchdog_) watchdog_ = std::make_unique<Watchdog>(plain_->get_executor(), *plain_);
    auto [ec, n] =
        co_await watchdog_->async_read_some(into, Watchdog::Clock::now() + timeout, asio::as_tuple(asio::use_awaitable));
    const bool expired = watchdog_->end();
    co_await throw_if_cancelled();
    if (ec == asio::error::operation_aborted) {
      if (!expired) throw_aborted();
      co_return IoResult{asio::error::timed_out, 0};
    }
    // A read that completed as the deadline passed keeps what it read.
    co_return IoResult{ec, n};
  }
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_after(timeout);
  auto read = tls_->async_read_some(into, asio::bind_executor(ex, asio::deferred));
  co_return co_await before(deadline, ex, std::move(read));
}

awaitable<error_code> Connection::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (plain_) {
    // What the socket takes at once needs no wait: no timer to cancel, no completion
    // through the scheduler, no other thread woken for either. Only the rest is written
    // under the deadline.
    error_code now_ec;
    const std::size_t done = write_now(*plain_, bytes, now_ec);
    co_await throw_if_cancelled();
    if (now_ec || done == bytes.size()) co_return now_ec;
    bytes.remove_prefix(done);
  }
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex);
  deadline.expires_after(timeout);
  auto buffer = asio::buffer(bytes.data(), bytes.size());
  if (tls_) {
    auto write = asio::async_write(*tls_, buffer, asio::bind_executor(ex, asio::deferred));
    IoResult r = co_await before(deadline, ex, std::move(write));
    co_return r.ec;
  }
  auto write = asio::async_write(*plain_, buffer, asio::bind_executor(ex, asio::deferred));
  IoResult r = co_await before(deadline, ex, std::move(write));
  co_return r.ec;
}

bool Connection::quiet() {
  if (tls_ && ::SSL_pending(tls_->native_handle()) > 0) return false;
  pollfd p{};
  p.fd = socket().native_handle();
  p.events = POLLIN | POLLRDHUP;
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace http::detail
