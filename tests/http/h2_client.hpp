/*
 * Queues HTTP/2 frames in an nghttp2 session and moves them over a socket by polling. The
 * constructor and post only queue work; nothing reaches the wire until run or run_until is called.
 * Each pass of run flushes the session's output, waits briefly, and feeds what arrived back into
 * the session. The static callbacks fire inside those two steps and update the counters that a
 * test reads between runs.
 */
#pragma once
// An HTTP/2 client of the tests over libnghttp2 that sends request bodies as the server's
// flow control lets it, and never opens a window of its own (SETTINGS_INITIAL_WINDOW_SIZE
// 0): no byte of an answer can reach it, as with a client that never reads. It runs on the
// test's thread over a non-blocking socket, every wait bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nghttp2/nghttp2.h>

#include "server_test_support.hpp"

namespace http_test {

class NeverReadingH2Client {
 public:
  explicit NeverReadingH2Client(std::uint16_t port) {
    fd_ = connect_loopback(port);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &NeverReadingH2Client::frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &NeverReadingH2Client::stream_close);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &NeverReadingH2Client::data_chunk);
    // `this` becomes the user pointer of each callback, which is why the object must stay at one
    // address and copying is deleted.
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session keeps its own copy of the callback table.
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry no_window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0};
    // Queued ahead of any request, so the server reads the zero window before it sees a stream to
    // answer.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &no_window, 1);
  }
  ~NeverReadingH2Client() {
    // Runs before bodies_ is destroyed, so the session never holds a pointer to a freed Body.
    nghttp2_session_del(session_);
    ::close(fd_);
  }
  NeverReadingH2Client(const NeverReadingH2Client&) = delete;
  NeverReadingH2Client& operator=(const NeverReadingH2Client&) = delete;

  // A POST of `body_bytes` bytes to `path`; its stream id.
  std::int32_t post(const std::string& path, std::size_t body_bytes) {
    static const std::string kMethod = ":method", kPost = "POST", kScheme = ":scheme", kHttp = "http",
                             kPath = ":path", kAuthority = ":authority", kHost = "127.0.0.1",
                             kLength = "content-length";
    std::string length = std::to_string(body_bytes);
    // Pseudo-headers have to come before content-length. nghttp2 copies names and values on
    // submit, so the local length may go away afterwards.
    std::vector<nghttp2_nv> nva{nv(kMethod, kPost), nv(kScheme, kHttp), nv(kPath, path), nv(kAuthority, kHost),
                                nv(kLength, length)};
    // On the heap, so the address given to the provider stays the same when ownership moves into
    // bodies_.
    auto body = std::make_unique<Body>();
    body->left = body_bytes;
    nghttp2_data_provider provider{};
    provider.source.ptr = body.get();
    provider.read_callback = &NeverReadingH2Client::read_body;
    std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, nullptr);
    if (id < 0) throw std::runtime_error("cannot submit a request");
    bodies_[id] = std::move(body);
    return id;
  }

  // Exchanges frames until the server closes the connection or `limit` passes; `tick` runs
  // about every 10 ms meanwhile. True when the server closed it.
  bool run(std::chrono::milliseconds limit, const std::function<void()>& tick = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < until) {
      flush();
      pollfd p{fd_, POLLIN, 0};
      // Asked for only while bytes are left over; a socket that is writable with nothing to send
      // would make poll return at once and the loop spin.
      if (!out_.empty()) p.events |= POLLOUT;
      // Hang-ups and errors go to receive as well, where recv reports them and closed_ gets set.
      if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) receive();
      if (tick) tick();
    }
    return closed_;
  }
  // Runs until `done` holds, the server closes, or `limit` passes; true when `done` held.
  bool run_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && !closed_ && std::chrono::steady_clock::now() < until) run(std::chrono::milliseconds(10));
    // Asked again, so a condition that came true in the last slice or just as the connection
    // closed still counts; `done` should therefore have no side effects.
    return done();
  }

  bool closed() const { return closed_; }
  int heads() const { return heads_; }                 // response heads received
  int refused() const { return refused_; }             // streams reset with REFUSED_STREAM
  std::size_t answer_bytes() const { return answer_bytes_; }  // DATA received: none is allowed in
  std::size_t body_bytes_sent() const { return body_bytes_sent_; }
  // Request bodies the server let through whole.
  int bodies_sent() const { return bodies_sent_; }

 private:
  struct Body {
    std::size_t left = 0;
  };

  // The result points into both strings, so they must live until the request is submitted. The
  // casts only satisfy nghttp2's non-const fields.
  static nghttp2_nv nv(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  }
  static NeverReadingH2Client& self(void* user) { return *static_cast<NeverReadingH2Client*>(user); }

  // nghttp2 calls this when the flow-control windows leave room, with `length` already limited to
  // what may go out. With 40000 bytes left and a length of 16384 each time, it yields 16384, 16384
  // and 7232, the last with the EOF flag. An empty body ends on the first call.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto* body = static_cast<Body*>(source->ptr);
    std::size_t n = std::min(length, body->left);
    std::memset(buf, 'b', n);
    body->left -= n;
    self(user).body_bytes_sent_ += n;
    if (body->left == 0) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      ++self(user).bodies_sent_;
    }
    return static_cast<ssize_t>(n);
  }
  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Heads are not subject to flow control, so they arrive despite the zero window. Trailers come
    // under another category and are not counted.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_RESPONSE) ++self(user).heads_;
    return 0;
  }
  static int stream_close(nghttp2_session*, std::int32_t, std::uint32_t error_code, void* user) {
    if (error_code == NGHTTP2_REFUSED_STREAM) ++self(user).refused_;
    return 0;
  }
  static int data_chunk(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t*, std::size_t len,
                        void* user) {
    self(user).answer_bytes_ += len;
    return 0;
  }

  // Takes a new chunk from the session only when the previous one is fully sent, which keeps the
  // bytes in order. Stops when the session has nothing it may send or the socket is full.
  void flush() {
    for (;;) {
      if (out_.empty()) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n <= 0) return;
        // Copied because nghttp2's buffer is valid only until the next mem_send call.
        out_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would kill the test
      // with SIGPIPE.
      ssize_t sent = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed_ = true;
        return;
      }
      // If 4000 of 9000 bytes were accepted, the other 5000 stay for the next round.
      out_.erase(0, static_cast<std::size_t>(sent));
    }
  }
  void receive() {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed_ = true;
        return;
      }
      // Only EAGAIN or EWOULDBLOCK gets here: the socket is drained for now.
      if (n < 0) return;
      // Runs the callbacks and may queue replies or, after a window update, more body data, which
      // the next flush sends. A negative result means the session cannot go on.
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)) < 0) {
        closed_ = true;
        return;
      }
    }
  }

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  // Keeps each Body alive until the client is destroyed, since the session reads through a raw
  // pointer to it.
  std::map<std::int32_t, std::unique_ptr<Body>> bodies_;
  std::string out_;
  bool closed_ = false;
  int heads_ = 0;
  int refused_ = 0;
  int bodies_sent_ = 0;
  std::size_t answer_bytes_ = 0;
  std::size_t body_bytes_sent_ = 0;
};

}  // namespace http_test
